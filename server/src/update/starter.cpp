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

// One character of a value after the key file's own escapes (\s, \n, \t,
// \r, \\), with the bytes it came from in the raw line.
struct Zeichen {
  char c;
  std::size_t von, bis;
};

std::vector<Zeichen> entschluesseln(const std::string& roh, std::size_t ab) {
  std::vector<Zeichen> aus;
  for (std::size_t i = ab; i < roh.size(); ++i) {
    if (roh[i] == '\\' && i + 1 < roh.size()) {
      char n = roh[i + 1];
      char c = n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == '\\' ? '\\' : 0;
      if (c) {
        aus.push_back({c, i, i + 2});
        ++i;
        continue;
      }
    }
    aus.push_back({roh[i], i, i + 1});
  }
  return aus;
}

// A word of an Exec value: its text without quotes and escapes, and its
// bytes in the raw line.
struct Wort {
  std::string text;
  std::size_t von, bis;
};

// The words of an Exec value as desktop entries quote them: blanks part
// them, double quotes hold a word with \" \` \$ \\ inside, %% is a percent.
std::vector<Wort> worte(const std::string& roh, std::size_t ab) {
  const auto z = entschluesseln(roh, ab);
  std::vector<Wort> aus;
  std::size_t i = 0;
  while (i < z.size()) {
    if (z[i].c == ' ' || z[i].c == '\t') {
      ++i;
      continue;
    }
    Wort w{"", z[i].von, z[i].bis};
    bool in_anfuehrung = false;
    for (; i < z.size() && (in_anfuehrung || (z[i].c != ' ' && z[i].c != '\t')); ++i) {
      char c = z[i].c;
      w.bis = z[i].bis;
      if (c == '"') {
        in_anfuehrung = !in_anfuehrung;
      } else if (in_anfuehrung && c == '\\' && i + 1 < z.size()) {
        w.text += z[++i].c;
        w.bis = z[i].bis;
      } else if (c == '%' && i + 1 < z.size() && z[i + 1].c == '%') {
        w.text += '%';
        w.bis = z[++i].bis;
      } else {
        w.text += c;
      }
    }
    aus.push_back(std::move(w));
  }
  return aus;
}

// A path as an Exec word: quoted when it holds blanks or reserved
// characters, then escaped for the key file (backslashes doubled).
std::string exec_wort(const std::string& pfad) {
  std::string wort;
  for (char c : pfad) wort += c == '%' ? std::string("%%") : std::string(1, c);
  if (pfad.find_first_of(" \t\n\"'\\><~|&;$*?#()`=") != std::string::npos) {
    std::string q = "\"";
    for (char c : wort) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
      q += c;
    }
    wort = q + "\"";
  }
  std::string aus;
  for (char c : wort) aus += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return aus;
}

std::string schluessel_wert(const std::string& wert) {
  std::string aus;
  for (char c : wert) aus += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return aus;
}

// The install folder of a copy of this program named by a path
// (<folder>/Contents/bin/merkwerk, absolute), if it names one.
std::optional<fs::path> kopie_von(const std::string& pfad) {
  fs::path p(pfad);
  if (!p.is_absolute() || p.filename() != "merkwerk") return std::nullopt;
  fs::path bin = p.parent_path(), contents = bin.parent_path();
  if (bin.filename() != "bin" || contents.filename() != "Contents") return std::nullopt;
  return contents.parent_path();
}

// Key and where its value starts; blanks around "=" do not count.
std::optional<std::pair<std::string, std::size_t>> schluessel(const std::string& zeile) {
  auto gleich = zeile.find('=');
  if (gleich == std::string::npos || zeile.empty() || zeile[0] == '#' || zeile[0] == '[') return std::nullopt;
  std::string k = zeile.substr(0, gleich);
  while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.pop_back();
  std::size_t wert = gleich + 1;
  while (wert < zeile.size() && (zeile[wert] == ' ' || zeile[wert] == '\t')) ++wert;
  return std::pair{k, wert};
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

std::string eintrag_text_erneuern(const std::string& inhalt, const fs::path& bundle) {
  const std::string programm = (bundle / "Contents" / "bin" / "merkwerk").string();
  std::vector<std::string> zeilen;
  std::istringstream ein(inhalt);
  for (std::string z; std::getline(ein, z);) zeilen.push_back(z);

  // In Exec and TryExec only the words naming another copy of this program
  // change; wrappers, arguments, field codes and other programs stay.
  std::vector<fs::path> alte;
  for (auto& z : zeilen) {
    auto k = schluessel(z);
    if (!k) continue;
    if (k->first == "Exec") {
      auto ws = worte(z, k->second);
      for (auto it = ws.rbegin(); it != ws.rend(); ++it) {
        auto kopie = kopie_von(it->text);
        if (!kopie || it->text == programm) continue;
        alte.push_back(*kopie);
        z.replace(it->von, it->bis - it->von, exec_wort(programm));
      }
    } else if (k->first == "TryExec") {
      std::string wert;
      for (const auto& c : entschluesseln(z, k->second)) wert += c.c;
      auto kopie = kopie_von(wert);
      if (!kopie || wert == programm) continue;
      alte.push_back(*kopie);
      z = z.substr(0, k->second) + schluessel_wert(programm);
    }
  }
  // An icon inside such an old copy follows it to this one.
  for (auto& z : zeilen) {
    auto k = schluessel(z);
    if (!k || k->first != "Icon") continue;
    fs::path icon(z.substr(k->second));
    for (const auto& alt : alte) {
      auto rel = icon.lexically_relative(alt);
      if (!icon.is_absolute() || rel.empty() || *rel.begin() != "Contents") continue;
      z = z.substr(0, k->second) + schluessel_wert((bundle / rel).string());
      break;
    }
  }
  std::string aus;
  for (const auto& z : zeilen) aus += z + '\n';
  return aus;
}

Eintrag eintrag_erneuern(const fs::path& anwendungen, const std::string& kennung, const fs::path& bundle,
                         bool nur_pruefen) {
  std::error_code f;
  if (!fs::is_directory(anwendungen, f)) return {"kein-dock", std::nullopt};
  fs::path datei = anwendungen / (kennung + ".desktop");
  if (!fs::exists(datei, f)) return {"nicht-angeheftet", std::nullopt};
  auto inhalt = datei::lesen(datei);
  if (!inhalt) return {"", "Eintrag nicht lesbar"};
  std::string neu = eintrag_text_erneuern(*inhalt, bundle);
  // A file without a final line break is not stale for that alone.
  const bool veraltet = neu != *inhalt && neu != *inhalt + "\n";
  if (!veraltet) return {"ok", std::nullopt};
  if (nur_pruefen) return {"veraltet", std::nullopt};

  struct stat st {};
  mode_t modus = ::stat(datei.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  fs::path tmp = datei;
  tmp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream aus(tmp, std::ios::binary | std::ios::trunc);
    aus << neu;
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
