#include "update/einspielen.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "basis/datei.hpp"
#include "basis/jsontext.hpp"
#include "basis/prozess.hpp"

namespace fs = std::filesystem;

namespace einspielen {

namespace {

// A path inside the archive that stays inside its folder: relative, no "..".
bool pfad_bleibt_drin(std::string_view p) {
  if (p.empty() || p.front() == '/') return false;
  fs::path pfad{std::string(p)};
  for (const auto& teil : pfad)
    if (teil == "..") return false;
  return true;
}

// Refuses the whole archive when an entry would reach outside its folder:
// an absolute path, "..", or a link (symbolic or hard) whose target does.
std::optional<std::string> archiv_pruefen(const fs::path& archiv) {
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  std::optional<std::string> fehler;
  if (archive_read_open_filename(a, archiv.c_str(), 1 << 16) != ARCHIVE_OK) {
    fehler = std::string("Archiv unlesbar: ") + archive_error_string(a);
  } else {
    archive_entry* e;
    int r;
    while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
      const char* name = archive_entry_pathname(e);
      if (!name || !pfad_bleibt_drin(name)) {
        fehler = "Das Update enthält einen Pfad außerhalb seines Ordners";
        break;
      }
      if (const char* ziel = archive_entry_symlink(e)) {
        fs::path innen = fs::path(name).parent_path() / ziel;
        if (!pfad_bleibt_drin(ziel) || !pfad_bleibt_drin(innen.lexically_normal().string()) ||
            innen.lexically_normal().string().rfind("..", 0) == 0) {
          fehler = "Das Update enthält einen Verweis außerhalb seines Ordners";
          break;
        }
      }
      if (const char* ziel = archive_entry_hardlink(e); ziel && !pfad_bleibt_drin(ziel)) {
        fehler = "Das Update enthält einen Verweis außerhalb seines Ordners";
        break;
      }
      archive_read_data_skip(a);
    }
    if (!fehler && r != ARCHIVE_EOF) fehler = std::string("Archiv unlesbar: ") + archive_error_string(a);
  }
  archive_read_free(a);
  return fehler;
}

std::optional<std::string> entpacken(const fs::path& archiv, const fs::path& ziel) {
  std::error_code f;
  fs::create_directories(ziel, f);
  if (f) return f.message();
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  archive* w = archive_write_disk_new();
  // Entries were checked to stay inside and are written below `ziel` by an
  // absolute path of our own, so absolute paths cannot be refused here.
  archive_write_disk_set_options(w, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                        ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  std::optional<std::string> fehler;
  if (archive_read_open_filename(a, archiv.c_str(), 1 << 16) != ARCHIVE_OK) {
    fehler = std::string("Archiv unlesbar: ") + archive_error_string(a);
  } else {
    archive_entry* e;
    int r;
    while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
      archive_entry_set_pathname(e, (ziel / archive_entry_pathname(e)).c_str());
      if (const char* h = archive_entry_hardlink(e)) archive_entry_set_hardlink(e, (ziel / h).c_str());
      archive_entry_set_perm(e, archive_entry_perm(e) & 0777);  // never setuid or setgid
      if (archive_write_header(w, e) != ARCHIVE_OK) {
        fehler = std::string("Entpacken: ") + archive_error_string(w);
        break;
      }
      const void* block;
      size_t n;
      la_int64_t pos;
      while ((r = archive_read_data_block(a, &block, &n, &pos)) == ARCHIVE_OK)
        if (archive_write_data_block(w, block, n, pos) != ARCHIVE_OK) break;
      if (r != ARCHIVE_EOF && r != ARCHIVE_OK) {
        fehler = std::string("Entpacken: ") + archive_error_string(a);
        break;
      }
      archive_write_finish_entry(w);
    }
    if (!fehler && r != ARCHIVE_EOF) fehler = std::string("Entpacken: ") + archive_error_string(a);
  }
  archive_write_close(w);
  archive_write_free(w);
  archive_read_free(a);
  return fehler;
}

struct Vorbereitet {
  fs::path tmp;
  fs::path neu;  // the archive's install folder
};

// Unpacks into a fresh temporary folder beside the bundle and finds the
// archive's folder; checks its version.
std::variant<Vorbereitet, Ergebnis> vorbereiten(const fs::path& bundle, const fs::path& archiv,
                                                const std::string& version) {
  if (auto fehler = archiv_pruefen(archiv)) return Ergebnis{false, *fehler, true};
  fs::path eltern = bundle.parent_path();
  if (eltern.empty()) return Ergebnis{false, "App ohne Ordner", false};
  fs::path tmp = eltern / (".quarzmolch-update-" + std::to_string(::getpid()));
  std::error_code f;
  fs::remove_all(tmp, f);
  if (!fs::create_directory(tmp, f)) return Ergebnis{false, f ? f.message() : "Ordner schon da", false};
  auto fertig = [&](Ergebnis e) {
    std::error_code g;
    fs::remove_all(tmp, g);
    return e;
  };
  if (auto fehler = entpacken(archiv, tmp / "neu")) return fertig({false, *fehler, false});
  std::vector<fs::path> eintraege;
  for (auto it = fs::directory_iterator(tmp / "neu", f); !f && it != fs::directory_iterator(); it.increment(f))
    eintraege.push_back(it->path());
  if (f) return fertig({false, f.message(), false});
  std::sort(eintraege.begin(), eintraege.end());
  auto app = std::find_if(eintraege.begin(), eintraege.end(), [](const fs::path& p) {
    std::error_code g;
    return fs::is_regular_file(p / "Contents" / "Info.json", g);
  });
  if (app == eintraege.end()) return fertig({false, "Das Update enthält keine App", false});
  auto v = version_von(*app);
  if (!v || *v != version)
    return fertig({false, "Das Update trägt die Version " + v.value_or("?") + " statt " + version, true});
  return Vorbereitet{tmp, *app};
}

}  // namespace

std::optional<fs::path> bundle_von(const fs::path& programm) {
  fs::path b = programm.parent_path().parent_path().parent_path();
  if (b.empty() || b == programm.root_path()) return std::nullopt;
  std::error_code f;
  if (!fs::is_regular_file(b / "Contents" / "Info.json", f)) return std::nullopt;
  return b;
}

std::optional<fs::path> bundle() {
  std::error_code f;
  fs::path selbst = fs::read_symlink("/proc/self/exe", f);
  if (f) return std::nullopt;
  return bundle_von(selbst);
}

std::optional<std::string> version_von(const fs::path& ordner) {
  auto j = jsontext::lesen(datei::lesen(ordner / "Contents" / "Info.json").value_or(""));
  return j ? jsontext::text_feld(*j, "version") : std::nullopt;
}

Ergebnis inhalt_tauschen(const fs::path& bundle, const fs::path& archiv, const std::string& version) {
  auto v = vorbereiten(bundle, archiv, version);
  if (auto* e = std::get_if<Ergebnis>(&v)) return *e;
  auto [tmp, neu] = std::get<Vorbereitet>(v);
  Ergebnis e{true, "", false};
  std::error_code f;
  fs::rename(bundle / "Contents", tmp / "alt", f);
  if (f) {
    e = {false, f.message(), false};
  } else {
    fs::rename(neu / "Contents", bundle / "Contents", f);
    if (f) {
      std::error_code g;
      fs::rename(tmp / "alt", bundle / "Contents", g);
      e = {false, f.message(), false};
    }
  }
  fs::remove_all(tmp, f);
  return e;
}

Ergebnis ordner_tauschen(const fs::path& bundle, const fs::path& archiv, const std::string& version) {
  auto v = vorbereiten(bundle, archiv, version);
  if (auto* e = std::get_if<Ergebnis>(&v)) return *e;
  auto [tmp, neu] = std::get<Vorbereitet>(v);
  Ergebnis e{true, "", false};
  std::error_code f;
  fs::rename(bundle, tmp / "alt", f);
  if (f) {
    e = {false, f.message(), false};
  } else {
    fs::rename(neu, bundle, f);
    if (f) {
      std::error_code g;
      fs::rename(tmp / "alt", bundle, g);
      e = {false, f.message(), false};
    }
  }
  fs::remove_all(tmp, f);
  return e;
}

std::optional<std::string> schreibbar(const fs::path& bundle) {
  for (const fs::path& p : {bundle.parent_path(), bundle, bundle / "Contents"})
    if (::access(p.c_str(), W_OK | X_OK) != 0)
      return "the installation cannot be changed by this user: " + p.string() + ": " + std::strerror(errno);
  return std::nullopt;
}

void bekannt_machen(const fs::path& bundle, const fs::path& anwendungen) {
  prozess::starten({"touch", bundle.string()});
  prozess::starten({"update-desktop-database", anwendungen.string()});
}

}  // namespace einspielen
