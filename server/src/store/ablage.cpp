#include "store/ablage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Statement.h>

#include "basis/datei.hpp"
#include "basis/jsontext.hpp"
#include "basis/protokoll.hpp"
#include "store/db.hpp"

namespace fs = std::filesystem;

namespace {

fs::path basis(const fs::path& daten) { return daten.empty() ? fs::path(".") : daten; }

bool da(const fs::path& p) {
  std::error_code f;
  return fs::exists(fs::symlink_status(p, f));
}

// Whether this database names page files that lie in `ordner`: there it
// kept them before each database had folders of its own.
bool haelt_unsere_seiten(db::Verbindung& v, const fs::path& ordner) {
  try {
    SQLite::Statement s(v, "SELECT datei FROM quellen WHERE datei IS NOT NULL ORDER BY id DESC LIMIT 20");
    while (s.executeStep()) {
      const std::string datei = s.getColumn(0).getString();
      if (datei.find('/') == std::string::npos && da(ordner / datei)) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

void markieren(const fs::path& ordner, const std::string& datenbank) {
  const auto pfad = ordner / MARKE;
  const int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const std::string inhalt = datenbank + "\n";
  const bool ganz = ::write(fd, inhalt.data(), inhalt.size()) == static_cast<ssize_t>(inhalt.size());
  ::close(fd);
  if (!ganz) ::unlink(pfad.c_str());
}

// Whether a folder of the old name is ours to use: free (made and marked
// when first needed), marked as ours, in the program's own data folder
// (marked now), or, when `seiten`, holding our pages (kept unmarked).
bool alter_name_passt(db::Verbindung& v, const fs::path& ordner, const std::string& datenbank, bool standard,
                      bool seiten) {
  if (!da(ordner) || eigener_ordner(ordner, datenbank)) return true;
  std::error_code f;
  if (!fs::is_directory(ordner, f)) return false;
  if (standard) {
    markieren(ordner, datenbank);
    return eigener_ordner(ordner, datenbank);
  }
  return seiten && haelt_unsere_seiten(v, ordner);
}

}  // namespace

Ablage ablage_standard(const fs::path& daten) {
  Ablage a;
  a.quellen = daten / "quellen";
  a.vorfuehrung = daten / "Vorfuehrung";
  a.verbindung = basis(daten) / "agent.json";
  return a;
}

bool eigener_ordner(const fs::path& ordner, const std::string& datenbank) {
  struct stat st {};
  if (::lstat(ordner.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  auto inhalt = datei::lesen(ordner / MARKE);
  return inhalt && *inhalt == datenbank + "\n";
}

void eigenen_ordner_anlegen(const fs::path& ordner, const std::string& datenbank) {
  db::ordner_anlegen(ordner.parent_path());
  if (::mkdir(ordner.c_str(), 0700) == 0) {
    markieren(ordner, datenbank);
    return;
  }
  db::ordner_anlegen(ordner);  // an existing folder is fine; anything else fails as there
}

void eigenen_ordner_entfernen(const fs::path& ordner, const std::string& datenbank) {
  if (!eigener_ordner(ordner, datenbank)) {
    if (da(ordner)) protokoll::info("Ordner " + ordner.string() + " ist nicht von Quarzmolch angelegt und bleibt");
    return;
  }
  std::error_code f;
  fs::remove_all(ordner, f);
}

bool verbindungsdatei_frei(const fs::path& pfad) {
  if (!da(pfad)) return true;
  auto inhalt = datei::lesen(pfad);
  if (!inhalt) return false;
  auto wert = jsontext::lesen(*inhalt);
  return wert && wert->is_object() && wert->size() == 2 && jsontext::zahl_feld(*wert, "port") &&
         jsontext::text_feld(*wert, "url");
}

fs::path verbindungsdatei(const fs::path& datenbank_pfad) {
  const fs::path ordner = basis(datenbank_pfad.parent_path());
  const std::string name = datenbank_pfad.filename().string();
  if (name == STANDARD_DATENBANK && verbindungsdatei_frei(ordner / "agent.json")) return ordner / "agent.json";
  return ordner / (name + "-agent.json");
}

Ablage ablage_bestimmen(db::Verbindung& v, const fs::path& daten, const fs::path& pfad, bool standard) {
  Ablage a;
  a.datenbank = pfad.filename().string();
  const fs::path eigen_quellen = daten / (a.datenbank + "-quellen");
  const fs::path eigen_vorfuehrung = daten / (a.datenbank + "-Vorfuehrung");
  if (a.datenbank == STANDARD_DATENBANK) {
    // a folder of our own name, once made, stays the one
    if (!da(eigen_quellen) && alter_name_passt(v, daten / "quellen", a.datenbank, standard, true))
      a.quellen = daten / "quellen";
    if (!da(eigen_vorfuehrung) && alter_name_passt(v, daten / "Vorfuehrung", a.datenbank, standard, false))
      a.vorfuehrung = daten / "Vorfuehrung";
  } else if (!da(eigen_quellen) && !eigener_ordner(daten / "quellen", STANDARD_DATENBANK) &&
             haelt_unsere_seiten(v, daten / "quellen")) {
    a.quellen = daten / "quellen";  // pages of an earlier version, kept where they are
  }
  if (a.quellen.empty()) a.quellen = eigen_quellen;
  if (a.vorfuehrung.empty()) a.vorfuehrung = eigen_vorfuehrung;
  a.verbindung = verbindungsdatei(pfad);
  return a;
}
