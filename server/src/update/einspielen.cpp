/*
 * Checks a downloaded tar.gz, unpacks it into a temporary folder beside the install folder and
 * puts it in place with a single exchanging rename. `vorbereiten` runs the checks and the
 * unpacking, `tauschen` the rename; the two installing functions differ just in the pair of paths
 * they exchange. The returned Ergebnis carries the paths that `behalten` or `zuruecknehmen` needs
 * to finish. Temporary names end in the process id, by which `reste_entfernen` later recognises
 * leftovers.
 */
#include "update/einspielen.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "basis/datei.hpp"
#include "basis/jsontext.hpp"
#include "basis/prozess.hpp"

namespace fs = std::filesystem;

namespace einspielen {

namespace {

// `verwaist` expects nothing but the process id after either prefix; a name built differently
// would never be cleaned up.
constexpr const char* UPDATE_PRAEFIX = ".quarzmolch-update-";
constexpr const char* DOWNLOAD_PRAEFIX = ".quarzmolch-download-";

Ergebnis fehlschlag(std::string text, bool verweigert = false, bool fremd = false) {
  Ergebnis e;
  e.fehler = std::move(text);
  e.verweigert = verweigert;
  e.fremd = fremd;
  return e;
}

// libarchive's text for its last error, which may be missing.
std::string fehlertext(archive* a) {
  const char* t = archive_error_string(a);
  if (t && *t) return t;
  return "Fehler " + std::to_string(archive_errno(a));
}

// A path inside the archive that stays inside its folder: relative, no "..".
bool pfad_bleibt_drin(std::string_view p) {
  // Whole path parts are compared: "a..b" passes, while "a/../b" is refused although it would stay
  // inside.
  if (p.empty() || p.front() == '/') return false;
  fs::path pfad{std::string(p)};
  for (const auto& teil : pfad)
    if (teil == "..") return false;
  return true;
}

// The gzip stream whole and intact, its check sum and length at the end
// included: the tar reader stops at the end of the archive it holds and
// never looks at what follows, so a file cut short there would pass it.
std::optional<std::string> gzip_pruefen(const fs::path& archiv) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(archiv.c_str(), "rb"), std::fclose);
  if (!f) return std::string("Archiv unlesbar: ") + std::strerror(errno);
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper and check the sum and length at
  // its end.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "Archiv unlesbar: zlib";
  std::vector<unsigned char> ein(1 << 16), aus(1 << 16);
  int r = Z_OK;
  std::size_t gelesen = 0;
  // The unpacked bytes are overwritten round after round, as only the stream's state matters. If
  // the file ends early, r is still Z_OK after the loop, and that is reported as incomplete.
  while (r != Z_STREAM_END) {
    if (z.avail_in == 0) {
      gelesen = std::fread(ein.data(), 1, ein.size(), f.get());
      if (gelesen == 0) break;
      z.next_in = ein.data();
      z.avail_in = static_cast<uInt>(gelesen);
    }
    z.next_out = aus.data();
    z.avail_out = static_cast<uInt>(aus.size());
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) break;
  }
  std::string text = z.msg ? z.msg : "";
  // Zeros may follow (writers pad to whole blocks), nothing else.
  bool rest = std::any_of(z.next_in, z.next_in + z.avail_in, [](unsigned char c) { return c != 0; });
  // The unread part of the last block was searched above, now comes the remainder of the file. A
  // second gzip member starts with a nonzero byte and is therefore refused too.
  for (int c; !rest && (c = std::fgetc(f.get())) != EOF;) rest = c != 0;
  inflateEnd(&z);
  if (r != Z_STREAM_END) return "Archiv unvollständig oder beschädigt" + (text.empty() ? "" : ": " + text);
  if (rest) return std::string("Archiv hat Bytes nach seinem Ende");
  return std::nullopt;
}

// Refuses the whole archive when an entry would reach outside its folder
// (an absolute path, "..", or a link, symbolic or hard, whose target does)
// or is anything but a file, a folder or a link (a device, a pipe).
std::optional<std::string> archiv_pruefen(const fs::path& archiv) {
  if (auto f = gzip_pruefen(archiv)) return f;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  std::optional<std::string> fehler;
  if (archive_read_open_filename(a, archiv.c_str(), 1 << 16) != ARCHIVE_OK) {
    fehler = "Archiv unlesbar: " + fehlertext(a);
  } else {
    archive_entry* e;
    int r;
    while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
      const char* name = archive_entry_pathname(e);
      if (!name || !pfad_bleibt_drin(name)) {
        fehler = "Das Update enthält einen Pfad außerhalb seines Ordners";
        break;
      }
      const auto art = archive_entry_filetype(e);
      const char* hart = archive_entry_hardlink(e);
      // A hard link passes here whatever type its entry states; its target is checked further
      // down.
      if (art != AE_IFREG && art != AE_IFDIR && art != AE_IFLNK && !hart) {
        fehler = std::string("Das Update enthält etwas anderes als Dateien, Ordner und Verweise: ") + name;
        break;
      }
      if (const char* ziel = archive_entry_symlink(e)) {
        // A symbolic link's target counts from the link's own folder: "app/bin/x" pointing to
        // "lib" means "app/bin/lib". A target with a ".." part already fails the first test, so
        // "../lib" is refused here even though it would stay inside.
        fs::path innen = fs::path(name).parent_path() / ziel;
        if (!pfad_bleibt_drin(ziel) || !pfad_bleibt_drin(innen.lexically_normal().string()) ||
            innen.lexically_normal().string().rfind("..", 0) == 0) {
          fehler = "Das Update enthält einen Verweis außerhalb seines Ordners";
          break;
        }
      }
      // A hard link names its target from the top of the archive, so it is tested as it stands,
      // without the entry's folder in front.
      if (hart && !pfad_bleibt_drin(hart)) {
        fehler = "Das Update enthält einen Verweis außerhalb seines Ordners";
        break;
      }
      // Setting r lets the test after the loop report the read error; left at ARCHIVE_OK from the
      // header it would also differ from EOF, but the loop's result would then not say why it
      // ended.
      if (archive_read_data_skip(a) != ARCHIVE_OK) {
        r = ARCHIVE_FATAL;
        break;
      }
    }
    // A refusal found in the loop leaves r at ARCHIVE_OK, so `fehler` is tested first to keep its
    // text. The library's text has to be fetched before the handle is freed.
    if (!fehler && r != ARCHIVE_EOF) fehler = "Archiv unlesbar: " + fehlertext(a);
  }
  archive_read_free(a);
  return fehler;
}

// The modes an installation needs: folders and programs 0755, other files
// 0644, whatever the archive says (no setuid, no files open to everyone).
void modus_setzen(archive_entry* e) {
  // 04755 becomes 0755 and 0666 becomes 0644; one execute bit for anyone is enough to count as a
  // program. Symbolic links keep their mode.
  const auto art = archive_entry_filetype(e);
  if (art == AE_IFDIR)
    archive_entry_set_perm(e, 0755);
  else if (art != AE_IFLNK)
    archive_entry_set_perm(e, (archive_entry_perm(e) & 0111) ? 0755 : 0644);
}

// Copies entry by entry from the reader `a` to the disk writer `w`. On a failure the part already
// written stays in `ziel`; the caller removes it. Run `archiv_pruefen` on the same file before,
// since paths are not tested for ".." here by our own code.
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
    fehler = "Archiv unlesbar: " + fehlertext(a);
  } else {
    archive_entry* e;
    int r;
    while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
      archive_entry_set_pathname(e, (ziel / archive_entry_pathname(e)).c_str());
      // A hard link's target needs the same prefix as the path, or it would be looked up from the
      // working directory. Symbolic links are left alone, as theirs count from their own folder.
      if (const char* h = archive_entry_hardlink(e)) archive_entry_set_hardlink(e, (ziel / h).c_str());
      modus_setzen(e);
      if (archive_write_header(w, e) != ARCHIVE_OK) {
        fehler = "Entpacken: " + fehlertext(w);
        break;
      }
      const void* block;
      size_t n;
      la_int64_t pos;
      // This loop shares r with the outer one: ARCHIVE_EOF here means the end of this entry's
      // data, and the next header call overwrites it.
      while ((r = archive_read_data_block(a, &block, &n, &pos)) == ARCHIVE_OK)
        if (archive_write_data_block(w, block, n, pos) != ARCHIVE_OK) {
          fehler = "Entpacken: " + fehlertext(w);
          break;
        }
      if (fehler) break;
      if (r != ARCHIVE_EOF) {
        fehler = "Entpacken: " + fehlertext(a);
        break;
      }
      if (archive_write_finish_entry(w) != ARCHIVE_OK) {
        fehler = "Entpacken: " + fehlertext(w);
        break;
      }
    }
    if (!fehler && r != ARCHIVE_EOF) fehler = "Entpacken: " + fehlertext(a);
  }
  // Closing finishes work put off until the end, such as the modes and times of folders, so it can
  // fail by itself. An earlier error keeps its place.
  if (archive_write_close(w) != ARCHIVE_OK && !fehler) fehler = "Entpacken: " + fehlertext(w);
  archive_write_free(w);
  archive_read_free(a);
  return fehler;
}

// Class, byte order and machine from a program's ELF header.
std::optional<std::string> elf_art(const fs::path& programm) {
  // Twenty bytes reach exactly to the end of the machine field at offsets 18 and 19. Its bytes can
  // be compared raw because the byte order at offset 5 is part of the result.
  char kopf[20];
  int fd = ::open(programm.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const ssize_t n = ::read(fd, kopf, sizeof kopf);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof kopf) || std::memcmp(kopf, "\x7f" "ELF", 4) != 0) return std::nullopt;
  return std::string{kopf[4], kopf[5], kopf[18], kopf[19]};
}

// Nothing when the unpacked folder is this product's, in the version
// offered, with a program for this machine.
std::optional<Ergebnis> passt(const fs::path& app, const Erwartung& erwartung) {
  auto verweigern = [](std::string text, bool fremd = false) { return fehlschlag(std::move(text), true, fremd); };
  auto j = jsontext::lesen(datei::lesen(app / "Contents" / "Info.json").value_or(""));
  auto v = j ? jsontext::text_feld(*j, "version") : std::nullopt;
  // A missing or unreadable Info.json leaves `v` empty and returns here, which is why `*j` may be
  // used below.
  if (!v || *v != erwartung.version)
    return verweigern("Das Update trägt die Version " + v.value_or("?") + " statt " + erwartung.version);
  auto id = jsontext::text_feld(*j, "id");
  if (!id || *id != erwartung.kennung)
    return verweigern("Das Update ist für " + id.value_or("?") + " statt " + erwartung.kennung);
  const auto eigene = elf_art("/proc/self/exe");
  if (!eigene) return verweigern("Die Art dieses Programms ist nicht lesbar");
  const auto neue = elf_art(app / "Contents" / "bin" / "merkwerk");
  // A missing, short or non-ELF program gives an empty `neue`, which differs from `eigene` and is
  // refused in the same way.
  if (neue != eigene) return verweigern("Das Programm im Update ist nicht für diesen Rechner gebaut", true);
  return std::nullopt;
}

// `neu` lies below `tmp`, so removing `tmp` takes both away.
struct Vorbereitet {
  fs::path tmp;
  fs::path neu;  // the archive's install folder
};

// Unpacks into a fresh temporary folder beside the bundle and finds the
// archive's folder; checks it against what is expected.
std::variant<Vorbereitet, Ergebnis> vorbereiten(const fs::path& bundle, const fs::path& archiv,
                                                const Erwartung& erwartung, const Schritt& schritt) {
  // A failed check refuses the update as such, whereas failures to unpack further down do not set
  // `verweigert`.
  if (auto fehler = archiv_pruefen(archiv)) return fehlschlag(*fehler, true);
  fs::path eltern = bundle.parent_path();
  if (eltern.empty()) return fehlschlag("App ohne Ordner");
  fs::path tmp = eltern / (UPDATE_PRAEFIX + std::to_string(::getpid()));
  std::error_code f;
  // An earlier attempt of the same process would have used the same name. If the folder survives
  // this, `create_directory` returns false without an error, hence the text of our own.
  fs::remove_all(tmp, f);
  if (!fs::create_directory(tmp, f)) return fehlschlag(f ? f.message() : "Ordner schon da");
  // Failures from here on go through this, so that the temporary folder does not stay behind.
  auto fertig = [&](Ergebnis e) {
    std::error_code g;
    fs::remove_all(tmp, g);
    return e;
  };
  if (auto fehler = entpacken(archiv, tmp / "neu")) return fertig(fehlschlag(*fehler));
  std::vector<fs::path> eintraege;
  for (auto it = fs::directory_iterator(tmp / "neu", f); !f && it != fs::directory_iterator(); it.increment(f))
    eintraege.push_back(it->path());
  if (f) return fertig(fehlschlag(f.message()));
  // A directory is listed in no fixed order; sorting makes the choice the same each time when
  // several folders hold an Info.json.
  std::sort(eintraege.begin(), eintraege.end());
  auto app = std::find_if(eintraege.begin(), eintraege.end(), [](const fs::path& p) {
    std::error_code g;
    return fs::is_regular_file(p / "Contents" / "Info.json", g);
  });
  if (app == eintraege.end()) return fertig(fehlschlag("Das Update enthält keine App"));
  if (auto nein = passt(*app, erwartung)) return fertig(*nein);
  if (schritt) schritt("entpackt");
  return Vorbereitet{tmp, *app};
}

// Exchanges two paths in one step: at no moment is either missing.
Ergebnis tauschen(const fs::path& tmp, const fs::path& neu, const fs::path& ziel, const Schritt& schritt) {
  // Both paths must exist and lie on one file system, which is why the unpacking happens beside
  // the bundle. A failed call has moved nothing, so the temporary folder can go.
  if (::renameat2(AT_FDCWD, neu.c_str(), AT_FDCWD, ziel.c_str(), RENAME_EXCHANGE) != 0) {
    Ergebnis e = fehlschlag(std::string("Austausch: ") + std::strerror(errno));
    std::error_code g;
    fs::remove_all(tmp, g);
    return e;
  }
  if (schritt) schritt("getauscht");
  Ergebnis e;
  e.ok = true;
  e.rest = tmp;
  // After the exchange the path `neu` holds the previous contents, and `ziel` the new ones.
  e.bisher = neu;
  e.ziel = ziel;
  return e;
}

// The process that named a leftover (".quarzmolch-…-<pid>") is this one
// or gone.
bool verwaist(const std::string& name, const char* praefix) {
  const std::string_view p(praefix);
  if (name.compare(0, p.size(), p) != 0 || name.size() == p.size()) return false;
  const std::string zahl = name.substr(p.size());
  // At most nine digits fit a 32-bit pid_t and keep `stol` from throwing.
  if (zahl.size() > 9 || zahl.find_first_not_of("0123456789") != std::string::npos) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(zahl));
  // A process that replaces its image keeps its id, so its own leftovers count as orphaned. This
  // also matches a download or exchange still under way in this process, so the clean-up has to
  // run before either begins.
  if (pid == ::getpid()) return true;
  // Signal 0 just asks whether the process exists. EPERM means it does but belongs to another
  // user, so only ESRCH counts as gone; 0 is left out because it would address our own process
  // group.
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

// "/opt/x/Contents/bin/prog" gives "/opt/x". A program at "/Contents/bin/prog" would give the root
// folder, which is refused.
std::optional<fs::path> bundle_von(const fs::path& programm) {
  fs::path b = programm.parent_path().parent_path().parent_path();
  if (b.empty() || b == programm.root_path()) return std::nullopt;
  std::error_code f;
  if (!fs::is_regular_file(b / "Contents" / "Info.json", f)) return std::nullopt;
  return b;
}

std::optional<fs::path> bundle() {
  std::error_code f;
  // The link follows the running file when it is moved: after an exchange it leads into the
  // temporary folder. The bundle therefore has to be looked up before.
  fs::path selbst = fs::read_symlink("/proc/self/exe", f);
  if (f) return std::nullopt;
  return bundle_von(selbst);
}

std::optional<std::string> version_von(const fs::path& ordner) {
  auto j = jsontext::lesen(datei::lesen(ordner / "Contents" / "Info.json").value_or(""));
  return j ? jsontext::text_feld(*j, "version") : std::nullopt;
}

fs::path download_pfad(const fs::path& bundle) {
  return bundle.parent_path() / (DOWNLOAD_PRAEFIX + std::to_string(::getpid()));
}

Ergebnis inhalt_tauschen(const fs::path& bundle, const fs::path& archiv, const Erwartung& erwartung,
                         const Schritt& schritt) {
  auto v = vorbereiten(bundle, archiv, erwartung, schritt);
  if (auto* e = std::get_if<Ergebnis>(&v)) return *e;
  auto [tmp, neu] = std::get<Vorbereitet>(v);
  return tauschen(tmp, neu / "Contents", bundle / "Contents", schritt);
}

Ergebnis ordner_tauschen(const fs::path& bundle, const fs::path& archiv, const Erwartung& erwartung,
                         const Schritt& schritt) {
  auto v = vorbereiten(bundle, archiv, erwartung, schritt);
  if (auto* e = std::get_if<Ergebnis>(&v)) return *e;
  auto [tmp, neu] = std::get<Vorbereitet>(v);
  // Here the bundle folder itself moves into the temporary folder, with whatever else lies in it
  // beside Contents.
  return tauschen(tmp, neu, bundle, schritt);
}

// A failed Ergebnis has an empty `rest`, so nothing happens. An error while removing is ignored;
// `reste_entfernen` can pick the folder up at a later start.
void behalten(const Ergebnis& e) {
  std::error_code f;
  if (!e.rest.empty()) fs::remove_all(e.rest, f);
}

std::optional<std::string> zuruecknehmen(const Ergebnis& e) {
  std::optional<std::string> fehler;
  // The same exchange a second time restores the old state. The temporary folder may go only after
  // it succeeded, since until then it holds the previous contents.
  if (::renameat2(AT_FDCWD, e.bisher.c_str(), AT_FDCWD, e.ziel.c_str(), RENAME_EXCHANGE) != 0)
    fehler = std::string("Zurücktauschen: ") + std::strerror(errno);
  else
    behalten(e);
  return fehler;
}

void reste_entfernen(const fs::path& bundle) {
  std::error_code f;
  const fs::path eltern = bundle.parent_path();
  if (eltern.empty()) return;
  // Paths are gathered first and removed afterwards, so the folder does not change while it is
  // being listed.
  std::vector<fs::path> weg;
  for (auto it = fs::directory_iterator(eltern, f); !f && it != fs::directory_iterator(); it.increment(f)) {
    const std::string name = it->path().filename().string();
    if (verwaist(name, UPDATE_PRAEFIX) || verwaist(name, DOWNLOAD_PRAEFIX)) weg.push_back(it->path());
  }
  for (const auto& p : weg) {
    std::error_code g;
    fs::remove_all(p, g);
    if (g) std::cerr << "Update: " << p.string() << " bleibt: " << g.message() << std::endl;
  }
}

std::optional<std::string> schreibbar(const fs::path& bundle) {
  // The parent takes the temporary folder, and the bundle has its Contents entry replaced.
  // Contents needs write permission too, because moving a folder to another parent changes its own
  // ".." entry.
  for (const fs::path& p : {bundle.parent_path(), bundle, bundle / "Contents"})
    if (::access(p.c_str(), W_OK | X_OK) != 0)
      return "the installation cannot be changed by this user: " + p.string() + ": " + std::strerror(errno);
  return std::nullopt;
}

void bekannt_machen(const fs::path& bundle, const fs::path& anwendungen) {
  // Neither call's result is looked at, so the installation does not count as failed when a tool
  // reports an error.
  prozess::starten({"touch", bundle.string()});
  prozess::starten({"update-desktop-database", anwendungen.string()});
}

}  // namespace einspielen
