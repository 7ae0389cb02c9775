#include "store/db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sqlite3.h>


namespace db {

namespace {

const char* const SCHRITTE[SCHEMA_VERSION] = {
    // 1: the base tables
    R"SQL(
CREATE TABLE kinder (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  schulstufe INTEGER,
  farbe TEXT,
  archiviert INTEGER NOT NULL DEFAULT 0,
  erstellt TEXT NOT NULL
);
CREATE TABLE faecher (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  kind_id INTEGER NOT NULL REFERENCES kinder(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  farbe TEXT,
  mit_bild INTEGER NOT NULL DEFAULT 0, -- Foto der Seite zusätzlich an die KI schicken (Formeln, Skizzen, Karten)
  sortierung INTEGER NOT NULL DEFAULT 0,
  UNIQUE(kind_id, name)
);
CREATE TABLE pruefungen (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  kind_id INTEGER NOT NULL REFERENCES kinder(id) ON DELETE CASCADE,
  fach_id INTEGER NOT NULL REFERENCES faecher(id) ON DELETE CASCADE,
  art TEXT NOT NULL DEFAULT 'Schularbeit',
  datum TEXT NOT NULL,
  themen TEXT NOT NULL DEFAULT '[]',
  notiz TEXT NOT NULL DEFAULT '',
  erstellt TEXT NOT NULL
);
-- Fotografierte oder importierte Seite
CREATE TABLE quellen (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  kind_id INTEGER NOT NULL REFERENCES kinder(id) ON DELETE CASCADE,
  fach_id INTEGER REFERENCES faecher(id) ON DELETE SET NULL,
  pruefung_id INTEGER REFERENCES pruefungen(id) ON DELETE SET NULL,
  titel TEXT NOT NULL DEFAULT '',
  dateiname TEXT NOT NULL DEFAULT '',
  datei TEXT,
  text TEXT NOT NULL DEFAULT '',
  ocr_sicherheit REAL,
  seitentyp TEXT,
  status TEXT NOT NULL DEFAULT 'neu' CHECK (status IN ('neu','erkennen','strukturieren','zur_freigabe','freigegeben','fehler')),
  fehler TEXT,
  ki TEXT, -- Ergebnis der KI (Aufgaben, Themen, Unsicheres) als JSON
  erstellt TEXT NOT NULL,
  geaendert TEXT NOT NULL
);
-- Lerneinheit aus einer Quelle; nur freigegebene gehen in Übungen
CREATE TABLE einheiten (
  id INTEGER PRIMARY KEY,
  quelle_id INTEGER NOT NULL REFERENCES quellen(id) ON DELETE CASCADE,
  art TEXT NOT NULL DEFAULT 'fakt',
  titel TEXT NOT NULL DEFAULT '',
  inhalt TEXT NOT NULL DEFAULT '',
  beleg TEXT NOT NULL DEFAULT '',
  beleg_gefunden INTEGER NOT NULL DEFAULT 0,
  freigegeben INTEGER NOT NULL DEFAULT 0,
  sortierung INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE uebungen (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  kind_id INTEGER NOT NULL REFERENCES kinder(id) ON DELETE CASCADE,
  fach_id INTEGER NOT NULL REFERENCES faecher(id) ON DELETE CASCADE,
  pruefung_id INTEGER REFERENCES pruefungen(id) ON DELETE SET NULL,
  fragen TEXT NOT NULL,
  erstellt TEXT NOT NULL,
  abgeschlossen TEXT
);
CREATE TABLE antworten (
  id INTEGER PRIMARY KEY,
  uebung_id INTEGER NOT NULL REFERENCES uebungen(id) ON DELETE CASCADE,
  nr INTEGER NOT NULL,
  antwort TEXT NOT NULL,
  punkte INTEGER NOT NULL,
  max INTEGER NOT NULL,
  rueckmeldung TEXT NOT NULL DEFAULT '',
  erstellt TEXT NOT NULL,
  UNIQUE(uebung_id, nr)
);
CREATE TABLE ki_verbrauch (
  id INTEGER PRIMARY KEY,
  zeit TEXT NOT NULL,
  schritt TEXT NOT NULL,
  modell TEXT NOT NULL,
  eingabe INTEGER NOT NULL,
  ausgabe INTEGER NOT NULL,
  kosten_usd REAL NOT NULL
);
CREATE TABLE einstellungen (
  schluessel TEXT PRIMARY KEY,
  wert TEXT NOT NULL
);
CREATE INDEX quellen_kind ON quellen(kind_id, fach_id);
CREATE INDEX einheiten_quelle ON einheiten(quelle_id);
)SQL",
    // 2: colour theme and display mode per child
    R"SQL(
ALTER TABLE kinder ADD COLUMN thema TEXT NOT NULL DEFAULT 'beere';
ALTER TABLE kinder ADD COLUMN modus TEXT NOT NULL DEFAULT 'auto';
)SQL",
    // 3: paired devices
    R"SQL(
CREATE TABLE geraete (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  erstellt TEXT NOT NULL,
  zuletzt TEXT
);
)SQL",
    // 4: the card box, first form (one card per word and child)
    R"SQL(
CREATE TABLE vokabeln (
  id INTEGER PRIMARY KEY,
  kind_id INTEGER NOT NULL REFERENCES kinder(id) ON DELETE CASCADE,
  fach_id INTEGER REFERENCES faecher(id) ON DELETE SET NULL,
  fremd TEXT NOT NULL,
  deutsch TEXT NOT NULL,
  quelle TEXT NOT NULL DEFAULT 'manuell' CHECK (quelle IN ('manuell','stoff','fehler')),
  hinweis TEXT NOT NULL DEFAULT '',
  stufe INTEGER NOT NULL DEFAULT 0, -- Lernkartei: Stufe 0–6, nächste Abfrage am Tag `faellig`
  faellig TEXT NOT NULL,
  richtig INTEGER NOT NULL DEFAULT 0,
  falsch INTEGER NOT NULL DEFAULT 0,
  erstellt TEXT NOT NULL,
  UNIQUE(kind_id, fremd)
);
)SQL",
    // 5: subjects can be switched off
    R"SQL(
ALTER TABLE faecher ADD COLUMN aktiv INTEGER NOT NULL DEFAULT 1;
)SQL",
    // 6: agent access keys
    R"SQL(
CREATE TABLE zugaenge (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  art TEXT NOT NULL DEFAULT 'programm' CHECK (art IN ('programm','claude')),
  hash TEXT NOT NULL UNIQUE,
  kennung TEXT NOT NULL,
  rechte TEXT NOT NULL,
  heimnetz INTEGER NOT NULL DEFAULT 0,
  erstellt TEXT NOT NULL,
  zuletzt TEXT,
  ablauf TEXT
);
)SQL",
    // 7: cards get a kind (vocabulary or spelling); one card per word, kind and child
    R"SQL(
CREATE TABLE vokabeln_neu (
  id INTEGER PRIMARY KEY,
  kind_id INTEGER NOT NULL REFERENCES kinder(id) ON DELETE CASCADE,
  fach_id INTEGER REFERENCES faecher(id) ON DELETE SET NULL,
  art TEXT NOT NULL DEFAULT 'vokabel' CHECK (art IN ('vokabel','rechtschreibung')),
  fremd TEXT NOT NULL,
  deutsch TEXT NOT NULL,
  quelle TEXT NOT NULL DEFAULT 'manuell' CHECK (quelle IN ('manuell','stoff','fehler')),
  hinweis TEXT NOT NULL DEFAULT '',
  stufe INTEGER NOT NULL DEFAULT 0,
  faellig TEXT NOT NULL,
  richtig INTEGER NOT NULL DEFAULT 0,
  falsch INTEGER NOT NULL DEFAULT 0,
  erstellt TEXT NOT NULL,
  UNIQUE(kind_id, art, fremd)
);
INSERT INTO vokabeln_neu(id,kind_id,fach_id,fremd,deutsch,quelle,hinweis,stufe,faellig,richtig,falsch,erstellt)
  SELECT id,kind_id,fach_id,fremd,deutsch,quelle,hinweis,stufe,faellig,richtig,falsch,erstellt FROM vokabeln;
DROP TABLE vokabeln;
ALTER TABLE vokabeln_neu RENAME TO vokabeln;
)SQL",
    // 8: country and region per child
    R"SQL(
ALTER TABLE kinder ADD COLUMN land TEXT NOT NULL DEFAULT 'AT';
ALTER TABLE kinder ADD COLUMN region TEXT NOT NULL DEFAULT '';
)SQL",
};

// Our own indexes, outside the numbered steps so the file's version stays
// and other readers of it see the schema they know. Walked in (stufe,
// faellig) order for one child and kind, the due-card query stops after its
// limit instead of sorting every card of the child; a child's exams come in
// date order without a sort.
const char* const EIGENE_INDEXE =
    "CREATE INDEX IF NOT EXISTS vokabeln_faellig ON vokabeln(kind_id, art, stufe, faellig);"
    "CREATE INDEX IF NOT EXISTS pruefungen_kind_datum ON pruefungen(kind_id, datum);";

const int FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                SQLITE_OPEN_NOMUTEX;

void ausfuehren(Verbindung& v, const char* sql) {
  char* meldung = nullptr;
  if (sqlite3_exec(v.getHandle(), sql, nullptr, nullptr, &meldung) != SQLITE_OK) {
    std::string text = meldung ? meldung : sqlite3_errmsg(v.getHandle());
    sqlite3_free(meldung);
    throw Fehler(text);
  }
}

std::unique_ptr<Verbindung> verbinden(const std::string& name) {
  // SQLite's memory statistics take a process-wide mutex on every
  // allocation; nothing here reads them. Only possible before the library's
  // first use, which in the program this is; later it changes nothing.
  static std::once_flag einmal;
  std::call_once(einmal, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  std::unique_ptr<Verbindung> v;
  try {
    v = std::make_unique<Verbindung>(name, FLAGS);
  } catch (const SQLite::Exception& e) {
    throw Fehler(e.what());
  }
  v->ueberwachen();
  return v;
}

}  // namespace

Verbindung::~Verbindung() {
  // before the base class closes the handle
  for (auto& [sql, e] : vorrat_) sqlite3_finalize(e.s);
}

sqlite3_stmt* Verbindung::ausleihen(const std::string& sql, int& fehler) {
  fehler = SQLITE_OK;
  auto it = vorrat_.find(sql);
  if (it != vorrat_.end() && !it->second.verliehen) {
    it->second.verliehen = true;
    verliehen_[it->second.s] = &it->second;
    return it->second.s;
  }
  const bool behalten = it == vorrat_.end() && vorrat_.size() < GROESSE;
  sqlite3_stmt* s = nullptr;
  fehler = sqlite3_prepare_v3(getHandle(), sql.c_str(), static_cast<int>(sql.size()),
                              behalten ? SQLITE_PREPARE_PERSISTENT : 0, &s, nullptr);
  if (fehler != SQLITE_OK || !s) {
    sqlite3_finalize(s);
    return nullptr;
  }
  if (behalten) {
    Eintrag& e = vorrat_[sql];
    e = Eintrag{s, true};
    verliehen_[s] = &e;
  }
  return s;
}

void Verbindung::zurueckgeben(sqlite3_stmt* s) {
  if (!s) return;
  auto it = verliehen_.find(s);
  if (it == verliehen_.end()) {
    sqlite3_finalize(s);
    return;
  }
  // A reset ends the statement's read; bindings must not leak into the next use.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  it->second->verliehen = false;
  verliehen_.erase(it);
}

std::uint32_t Verbindung::datenstand() {
  unsigned int stand = 0;
  sqlite3_file_control(getHandle(), nullptr, SQLITE_FCNTL_DATA_VERSION, &stand);  // nullptr: "main"
  return stand;
}

// Without a schema name SQLite answers for the busiest of them; we attach none.
bool Verbindung::schreibt() { return sqlite3_txn_state(getHandle(), nullptr) == SQLITE_TXN_WRITE; }

void Verbindung::ueberwachen() { sqlite3_commit_hook(getHandle(), &Verbindung::beim_commit, this); }

// Called by SQLite just before a commit; a non-zero answer turns it into a
// rollback. One stat of the path per commit, next to the commit's own
// write and sync.
int Verbindung::beim_commit(void* selbst) {
  auto* v = static_cast<Verbindung*>(selbst);
  if (v->datei_ersetzt()) {
    ++v->abgewiesen_;
    return 1;
  }
  ++v->commits_;
  return 0;
}

bool Verbindung::datei_ersetzt() {
  int ersetzt = 0;
  // An in-memory database has no path: SQLite leaves the answer at 0.
  sqlite3_file_control(getHandle(), "main", SQLITE_FCNTL_HAS_MOVED, &ersetzt);
  return ersetzt != 0;
}

void Verbindung::log_einarbeiten() {
  int im_log = 0, eingearbeitet = 0;
  const int rc = sqlite3_wal_checkpoint_v2(getHandle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &im_log, &eingearbeitet);
  if (rc != SQLITE_OK) throw Fehler(sqlite3_errmsg(getHandle()));
}

std::filesystem::path standard_pfad(const Konfiguration& k) {
  if (k.xdg_data && k.xdg_data->is_absolute()) return *k.xdg_data / "Merkwerk" / "merkwerk.db";
  if (k.home) return *k.home / ".local" / "share" / "Merkwerk" / "merkwerk.db";
  return std::filesystem::path(".") / "Merkwerk" / "merkwerk.db";
}

void ordner_anlegen(const std::filesystem::path& ordner) {
  if (ordner.empty()) return;
  std::filesystem::path bisher;
  for (const auto& teil : ordner) {
    bisher /= teil;
    if (teil == bisher.root_path() || teil.empty()) continue;
    if (::mkdir(bisher.c_str(), 0700) != 0 && errno != EEXIST)
      throw Fehler(bisher.string() + ": " + std::strerror(errno), {errno, std::generic_category()});
  }
  std::error_code fehler;
  if (!std::filesystem::is_directory(ordner, fehler))
    throw Fehler(ordner.string() + ": kein Ordner");
}

void einrichten_bis(Verbindung& v, int bis) {
  // The process is the file's only user, through one connection. Holding
  // the lock for good spares every transaction the system calls that take
  // and drop it, and keeps the log's index in our own memory (no -shm file).
  ausfuehren(v, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000;");
  int version = 0;
  try {
    version = v.execAndGet("PRAGMA user_version").getInt();
  } catch (const SQLite::Exception& e) {
    throw Fehler(e.what());
  }
  if (version >= SCHEMA_VERSION || version < 0) return;
  for (int n = version + 1; n <= bis; ++n) {
    try {
      ausfuehren(v, "BEGIN DEFERRED");
      ausfuehren(v, SCHRITTE[n - 1]);
      ausfuehren(v, ("PRAGMA user_version=" + std::to_string(n)).c_str());
      ausfuehren(v, "COMMIT");
    } catch (...) {
      if (sqlite3_get_autocommit(v.getHandle()) == 0)
        sqlite3_exec(v.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
}

void einrichten(Verbindung& v) {
  einrichten_bis(v, SCHEMA_VERSION);
  // Only on the schema we know; the indexes buy speed, so a file that
  // refuses them (read-only) still opens.
  sqlite3_stmt* version = nullptr;
  bool bekannt = false;
  if (sqlite3_prepare_v2(v.getHandle(), "PRAGMA user_version", -1, &version, nullptr) == SQLITE_OK &&
      sqlite3_step(version) == SQLITE_ROW)
    bekannt = sqlite3_column_int(version, 0) == SCHEMA_VERSION;
  sqlite3_finalize(version);
  if (bekannt) sqlite3_exec(v.getHandle(), EIGENE_INDEXE, nullptr, nullptr, nullptr);
}

namespace {

// A failure to open or set up the file is often only the data folder
// refusing the file or its log; SQLite's own words ("disk I/O error") do
// not say so.
[[noreturn]] void oeffnen_fehlgeschlagen(const std::filesystem::path& pfad, const Fehler& f) {
  std::filesystem::path ordner = pfad.parent_path();
  if (ordner.empty()) ordner = ".";
  int grund = f.code.value();
  if (!grund && ::access(ordner.c_str(), W_OK) != 0) grund = errno;
  if (grund == EACCES || grund == EPERM || grund == EROFS)
    throw Fehler("Der Datenordner " + ordner.string() +
                     " lässt sich nicht beschreiben. Quarzmolch braucht dort Schreibrechte für die Datenbank.",
                 {grund, std::generic_category()});
  throw f;
}

}  // namespace

std::unique_ptr<Verbindung> oeffnen(const std::filesystem::path& pfad) {
  const std::string& name = pfad.native();
  if (name.empty()) throw Fehler("Kein Pfad für die Datenbank angegeben");
  if (name.find('\0') != std::string::npos) throw Fehler("Der Datenbankpfad enthält ein NUL-Zeichen");
  // SQLite reads a name beginning with "file:" as an address with options
  // of its own; as a path it would become a folder named "file:".
  if (name.rfind("file:", 0) == 0)
    throw Fehler("Der Datenbankpfad " + name +
                 " ist eine Adresse, kein Dateipfad. Bitte MW_DB auf eine Datei setzen, etwa /home/name/merkwerk.db.");
  try {
    ordner_anlegen(pfad.parent_path());
  } catch (const Fehler& f) {
    oeffnen_fehlgeschlagen(pfad, f);
  }
  // SQLite creates files with 0644 and gives the -wal and -shm files the
  // mode of the database file: create it private first, so all three are.
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  std::unique_ptr<Verbindung> v;
  try {
    v = verbinden(name);
  } catch (const Fehler& f) {
    oeffnen_fehlgeschlagen(pfad, f);
  }
  try {
    einrichten(*v);
  } catch (const Fehler& f) {
    if ((sqlite3_extended_errcode(v->getHandle()) & 0xff) == SQLITE_BUSY)
      throw Fehler("Die Datenbank " + name + " ist schon von einem anderen Programm geöffnet");
    oeffnen_fehlgeschlagen(pfad, f);
  }
  return v;
}

std::unique_ptr<Verbindung> im_speicher() {
  auto v = verbinden(":memory:");
  einrichten(*v);
  return v;
}

}  // namespace db

