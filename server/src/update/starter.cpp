// The launcher entry: the user's .desktop file of this program, rewritten in
// place when it starts another copy than the running one. Docks pin entries
// by their file name, so a rewrite under the same name keeps the pin.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "basis/datei.hpp"
#include "basis/prozess.hpp"
#include "update/einspielen.hpp"
#include "basis/konfiguration.hpp"

namespace fs = std::filesystem;

namespace einspielen {

namespace {

// The first word of an Exec value, unquoted as desktop entries quote it.
std::pair<std::string, std::string> erstes_wort(const std::string& wert) {
  std::string wort;
  std::size_t i = 0;
  if (!wert.empty() && wert[0] == '"') {
    for (i = 1; i < wert.size() && wert[i] != '"'; ++i) {
      if (wert[i] == '\\' && i + 1 < wert.size()) ++i;
      wort += wert[i];
    }
    if (i < wert.size()) ++i;
  } else {
    while (i < wert.size() && wert[i] != ' ') wort += wert[i++];
  }
  return {wort, wert.substr(i)};
}

std::string exec_quoten(const std::string& pfad) {
  bool noetig = pfad.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
  if (!noetig) return pfad;
  std::string aus = "\"";
  for (char c : pfad) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') aus += '\\';
    aus += c;
  }
  return aus + "\"";
}

std::vector<fs::path> wurzeln(const Konfiguration& k) {
  std::vector<fs::path> w{"/opt"};
  if (const auto& home = k.home; home && home->is_absolute()) w.push_back(*home / ".local/opt");
  return w;
}

bool liegt_unter(const fs::path& p, const fs::path& wurzel) {
  auto a = p.lexically_normal();
  auto b = wurzel.lexically_normal();
  auto it = a.begin();
  for (const auto& teil : b) {
    if (teil.empty()) continue;
    if (it == a.end() || *it != teil) return false;
    ++it;
  }
  return it != a.end();
}

}  // namespace

Eintrag eintrag_erneuern(const fs::path& anwendungen, const std::string& kennung, const fs::path& bundle,
                         bool nur_pruefen) {
  std::error_code f;
  if (!fs::is_directory(anwendungen, f)) return {"kein-dock", std::nullopt};
  fs::path datei = anwendungen / (kennung + ".desktop");
  if (!fs::exists(datei, f)) return {"nicht-angeheftet", std::nullopt};
  auto inhalt = datei::lesen(datei);
  if (!inhalt) return {"", "Eintrag nicht lesbar"};
  std::vector<std::string> zeilen;
  std::istringstream ein(*inhalt);
  for (std::string z; std::getline(ein, z);) zeilen.push_back(z);

  const std::string programm = (bundle / "Contents" / "bin" / "merkwerk").string();
  bool veraltet = false;
  for (auto& z : zeilen) {
    if (z.rfind("Exec=", 0) == 0) {
      auto [wort, rest] = erstes_wort(z.substr(5));
      if (wort != programm) {
        veraltet = true;
        z = "Exec=" + exec_quoten(programm) + rest;
      }
    } else if (z.rfind("TryExec=", 0) == 0) {
      if (z.substr(8) != programm) {
        veraltet = true;
        z = "TryExec=" + programm;
      }
    } else if (z.rfind("Icon=/", 0) == 0) {
      // An icon inside an old copy of the program follows it to this one.
      auto pos = z.find("/Contents/");
      if (pos != std::string::npos) {
        std::string neu = "Icon=" + bundle.string() + z.substr(pos);
        if (neu != z) {
          veraltet = true;
          z = neu;
        }
      }
    }
  }
  if (!veraltet) return {"ok", std::nullopt};
  if (nur_pruefen) return {"veraltet", std::nullopt};

  struct stat st {};
  mode_t modus = ::stat(datei.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  fs::path tmp = datei;
  tmp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream aus(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& z : zeilen) aus << z << '\n';
    if (!aus.flush()) {
      fs::remove(tmp, f);
      return {"", "Eintrag nicht schreibbar"};
    }
  }
  ::chmod(tmp.c_str(), modus);
  fs::rename(tmp, datei, f);
  if (f) {
    std::error_code g;
    fs::remove(tmp, g);
    return {"", f.message()};
  }
  return {"erneuert", std::nullopt};
}

void dock_eintrag_erneuern(const Konfiguration& k) {
  auto b = bundle();
  if (!b) return;
  bool erlaubt = false;
  for (const auto& w : wurzeln(k)) erlaubt = erlaubt || liegt_unter(*b, w);
  if (!erlaubt) return;
  auto ordner = anwendungen_ordner(k);
  auto e = eintrag_erneuern(ordner, MW_BUNDLE_ID, *b, false);
  if (e.fehler) {
    std::cerr << "Dock-Eintrag: " << *e.fehler << std::endl;
  } else if (e.antwort == "erneuert") {
    std::cerr << "Dock-Eintrag erneuert" << std::endl;
    prozess::starten({"update-desktop-database", ordner.string()});
  }
}

}  // namespace einspielen
