#include "store/db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <sqlite3.h>

#include "basis/protokoll.hpp"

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

// Step 7 copies every card into a table that checks its child and subject.
// A card whose child is gone (rows changed with another tool, without
// foreign keys) would stop that copy, and with it every later start: such
// cards are dropped, a subject that is gone is taken off its cards.
void verwaiste_karten(Verbindung& v) {
  ausfuehren(v, "DELETE FROM vokabeln WHERE kind_id NOT IN (SELECT id FROM kinder)");
  const auto ohne_kind = sqlite3_changes64(v.getHandle());
  ausfuehren(v, "UPDATE vokabeln SET fach_id=NULL WHERE fach_id IS NOT NULL AND fach_id NOT IN (SELECT id FROM faecher)");
  const auto ohne_fach = sqlite3_changes64(v.getHandle());
  if (ohne_kind > 0)
    protokoll::warnung("Datenbank: " + std::to_string(ohne_kind) + " Karten ohne Kind beim Umbau der Kartei verworfen");
  if (ohne_fach > 0)
    protokoll::warnung("Datenbank: " + std::to_string(ohne_fach) + " Karten ohne ihr Fach, jetzt ohne Fach");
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

void Verbindung::ueberwachen() {
  sqlite3_commit_hook(getHandle(), &Verbindung::beim_commit, this);
  // Takes the place of SQLite's automatic checkpoint, which writes into
  // the file behind our back.
  sqlite3_wal_hook(getHandle(), &Verbindung::nach_commit, this);
  pfad_ = getFilename();
  if (pfad_.empty()) return;
  struct stat st {};
  if (::stat(pfad_.c_str(), &st) == 0) {
    geraet_ = st.st_dev;
    knoten_ = st.st_ino;
  }
}

// Called by SQLite just before a commit; a non-zero answer turns it into a
// rollback. A stat of the path and of the log per commit, next to the
// commit's own write and sync.
int Verbindung::beim_commit(void* selbst) {
  auto* v = static_cast<Verbindung*>(selbst);
  if (v->rettung_laeuft_) return 0;
  if (v->lage() != Lage::gut) {
    ++v->abgewiesen_;
    return 1;
  }
  ++v->commits_;
  if (!v->nebenbei_) ++v->arbeit_;
  return 0;
}

int Verbindung::nach_commit(void* selbst, sqlite3* h, const char* schema, int seiten) {
  auto* v = static_cast<Verbindung*>(selbst);
  // SQLite's own rule: a checkpoint once the log holds 1000 pages.
  if (seiten >= 1000 && v->lage() == Lage::gut) {
    sqlite3_wal_checkpoint_v2(h, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    v->merken();
  }
  return SQLITE_OK;
}

std::string Verbindung::kopf() {
  std::string k(100, '\0');
  sqlite3_file* datei = nullptr;
  if (sqlite3_file_control(getHandle(), "main", SQLITE_FCNTL_FILE_POINTER, &datei) == SQLITE_OK && datei &&
      datei->pMethods)
    datei->pMethods->xRead(datei, k.data(), static_cast<int>(k.size()), 0);  // a short file reads as zeros
  return k;
}

void Verbindung::merken() {
  if (pfad_.empty() || lage_ != Lage::gut) return;
  struct stat st {};
  if (::stat(pfad_.c_str(), &st) != 0 || st.st_ino != knoten_ || st.st_dev != geraet_) return;
  groesse_ = st.st_size;
  geaendert_ns_ = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
  kopf_ = kopf();
  if (::stat((pfad_ + "-wal").c_str(), &st) == 0) log_knoten_ = st.st_ino;
}

namespace {

std::string zeitstempel() {
  std::time_t t = std::time(nullptr);
  std::tm lokal{};
  localtime_r(&t, &lokal);
  char aus[32];
  std::strftime(aus, sizeof aus, "%Y%m%d-%H%M%S", &lokal);
  return aus;
}

// The number of links of the open file with this device and inode: found
// among the process's open files (SQLite's own descriptor).
long verknuepfungen(unsigned long long geraet, unsigned long long knoten) {
  std::error_code f;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", f)) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0 && st.st_dev == geraet && st.st_ino == knoten)
      return static_cast<long>(st.st_nlink);
  }
  return 0;
}

}  // namespace

Verbindung::Lage Verbindung::lage() {
  if (pfad_.empty() || lage_ != Lage::gut || groesse_ < 0) return lage_;
  struct stat st {};
  if (::stat(pfad_.c_str(), &st) != 0 || st.st_ino != knoten_ || st.st_dev != geraet_) {
    lage_ = verknuepfungen(geraet_, knoten_) > 0 ? Lage::verschoben : Lage::weg;
  } else if (const long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
             st.st_size != groesse_ || ns != geaendert_ns_) {
    // Only checkpoints write into the file, and after each we look again;
    // other bytes here are somebody else's.
    if (st.st_size != groesse_ || kopf() != kopf_) lage_ = Lage::ueberschrieben;
    else geaendert_ns_ = ns;  // only touched
  } else if (log_knoten_ != 0 &&
             (::stat((pfad_ + "-wal").c_str(), &st) != 0 || st.st_ino != log_knoten_)) {
    lage_ = Lage::log_weg;
  }
  if (lage_ != Lage::gut) {
    // Closing would write the log into the file at the path, or delete a
    // log of that name that is not ours.
    sqlite3_db_config(getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  return lage_;
}

void Verbindung::log_einarbeiten() {
  int im_log = 0, eingearbeitet = 0;
  const int rc = sqlite3_wal_checkpoint_v2(getHandle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &im_log, &eingearbeitet);
  if (rc != SQLITE_OK) throw Fehler(sqlite3_errmsg(getHandle()));
  merken();
}

void Verbindung::retten() {
  if (pfad_.empty() || gerettet_ || lage() == Lage::gut) return;
  gerettet_ = true;
  rettung_laeuft_ = true;
  try {
    if (lage_ == Lage::ueberschrieben) {
      // The log's pages belong to the file as it was; written into the
      // bytes put there now they would corrupt them.
      sqlite3_file* log = nullptr;
      if (sqlite3_file_control(getHandle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log &&
          log->pMethods) {
        log->pMethods->xTruncate(log, 0);
        log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
      }
      protokoll::warnung("Datenbank: " + pfad_ + " wurde überschrieben, während Quarzmolch lief; die Änderungen seit dem letzten Sichern sind verworfen");
    } else {
      log_einarbeiten();
      if (lage_ == Lage::weg) {
        const std::string kopie = pfad_ + ".gerettet-" + zeitstempel();
        // private like the database; VACUUM INTO fills an empty file
        const int fd = ::open(kopie.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        char* sql = sqlite3_mprintf("VACUUM INTO %Q", kopie.c_str());
        char* meldung = nullptr;
        const int rc = sqlite3_exec(getHandle(), sql, nullptr, nullptr, &meldung);
        sqlite3_free(sql);
        if (rc == SQLITE_OK) protokoll::warnung("Datenbank: " + pfad_ + " ist gelöscht oder ersetzt; was Quarzmolch darin hatte, liegt in " + kopie);
        else protokoll::warnung("Datenbank: " + pfad_ + " ist gelöscht oder ersetzt; keine Kopie möglich: " + (meldung ? meldung : ""));
        sqlite3_free(meldung);
      } else if (lage_ == Lage::verschoben) {
        protokoll::warnung("Datenbank: " + pfad_ + " wurde verschoben; alle Änderungen stehen in der verschobenen Datei");
      } else {
        protokoll::warnung("Datenbank: " + pfad_ + "-wal wurde gelöscht oder ersetzt; alle Änderungen stehen in der Datei");
      }
    }
  } catch (const std::exception& e) {
    protokoll::warnung("Datenbank: " + pfad_ + " ließ sich nicht sichern: " + e.what());
  }
  rettung_laeuft_ = false;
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
      if (n == 7) verwaiste_karten(v);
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

[[noreturn]] void nur_lesbar(const std::filesystem::path& pfad);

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
  if (::access(pfad.c_str(), F_OK) == 0 && ::access(pfad.c_str(), W_OK) != 0) nur_lesbar(pfad);
  throw f;
}

[[noreturn]] void nur_lesbar(const std::filesystem::path& pfad) {
  throw Fehler("Die Datenbankdatei " + pfad.string() +
               " ist schreibgeschützt. Quarzmolch braucht Schreibrechte für diese Datei (und ihren Ordner).");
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
  // SQLite's name of a database in memory: everything would be lost at the end.
  if (name == ":memory:")
    throw Fehler("Der Datenbankpfad " + name +
                 " ist kein Dateipfad: Quarzmolch würde nur im Arbeitsspeicher speichern. Bitte MW_DB auf eine "
                 "Datei setzen, etwa /home/name/merkwerk.db.");
  std::error_code art;
  if (std::filesystem::is_directory(pfad, art))
    throw Fehler("Der Datenbankpfad " + name +
                 " ist ein Ordner, keine Datei. Bitte MW_DB auf eine Datei setzen, etwa /home/name/merkwerk.db.");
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
    const int code = sqlite3_extended_errcode(v->getHandle()) & 0xff;
    if (code == SQLITE_BUSY) throw Fehler("Die Datenbank " + name + " ist schon von einem anderen Programm geöffnet");
    if (code == SQLITE_NOTADB)
      throw Fehler("Die Datei " + name +
                   " ist keine Datenbank von Quarzmolch oder ist beschädigt. Bitte MW_DB auf die richtige Datei "
                   "setzen oder die Datei aus einer Sicherung zurückholen.");
    oeffnen_fehlgeschlagen(pfad, f);
  }
  // SQLite opens a file it may not write read-only, without a word.
  if (sqlite3_db_readonly(v->getHandle(), "main") == 1) nur_lesbar(pfad);
  v->merken();
  return v;
}

std::unique_ptr<Verbindung> im_speicher() {
  auto v = verbinden(":memory:");
  einrichten(*v);
  return v;
}

}  // namespace db

