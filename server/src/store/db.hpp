#pragma once
// The database file: where it lives, how a connection is opened, and the
// schema with its migration steps (SQLite's user_version counts them).
// One connection serves the whole process; see store.hpp for how it is used.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "basis/konfiguration.hpp"

struct sqlite3_stmt;
struct sqlite3;

namespace db {

// The connection, with the statements it has prepared so far. Parsing a
// statement costs more than most of our queries take to run, and all work
// on the one connection is serialised, so statements that come back (every
// request's key check, the lists) are prepared once and reused.
class Verbindung : public SQLite::Database {
 public:
  using SQLite::Database::Database;
  ~Verbindung();
  Verbindung(const Verbindung&) = delete;
  Verbindung& operator=(const Verbindung&) = delete;

  // A prepared statement for `sql`, or nullptr with SQLite's error code in
  // `fehler`. Its first use after `zurueckgeben` begins from a reset state
  // without bindings. A statement already lent out (a query running inside
  // another one's loop) or one beyond the cache's size is prepared afresh
  // and finalised on return.
  sqlite3_stmt* ausleihen(const std::string& sql, int& fehler);
  void zurueckgeben(sqlite3_stmt* s);

  // A number that changes with every committed change of the file's
  // content, by this connection or any other (SQLite's data version).
  std::uint32_t datenstand();
  // True while this connection holds a write transaction open: what it
  // reads may still be rolled back.
  bool schreibt();

  // What became of the file at the database's path, and of its log, since
  // it was opened: still ours; moved away (the open file still has a name
  // elsewhere); gone (deleted, or another file renamed over it, so the open
  // file has no name left); overwritten in place (a backup copied over it:
  // same file, other bytes); or the log file deleted or replaced.
  enum class Lage { gut, verschoben, weg, ueberschrieben, log_weg };

  // Counts commits, and refuses every commit once the file or its log is
  // no longer what was opened (Lage not gut): what would be committed then
  // is lost at the next start, or would be written over a restored file.
  // Set up by oeffnen and im_speicher.
  void ueberwachen();
  // Commits since ueberwachen, those of them that were work (not made
  // under Nebenbei), and commits refused since then.
  std::uint64_t schreibvorgaenge() const { return commits_; }
  std::uint64_t arbeitsvorgaenge() const { return arbeit_; }
  std::uint64_t abgewiesen() const { return abgewiesen_; }
  // Looks at the path now; once not gut, the answer stays.
  Lage lage();
  // Whether the file at the path is no longer the open one as opened.
  bool datei_ersetzt() { return lage() != Lage::gut; }
  // Once the Lage is not gut: keeps what was acknowledged and leaves the
  // path's files alone. The log goes into the open file (moved away: that
  // file holds it all; gone: a copy of it is written beside the path, as
  // "<name>.gerettet-<time>"; log deleted: the file at the path is still
  // ours and takes it); after a copy in place the log is dropped unwritten,
  // so the restored file stays as it was put there. In each case the log
  // file is left empty, so no later start replays it onto another file.
  // Runs once; logs what it did.
  void retten();

  // Writes the log into the database file and empties it, so that the
  // file alone holds every committed change (a copy of it is complete).
  // Throws Fehler when SQLite cannot.
  void log_einarbeiten();
  // The file as we last wrote it: taken after opening and each checkpoint.
  void merken();

  // Rows a module keeps on this connection between calls, held in a T that
  // starts empty again once the file's content has changed. Inside a write
  // transaction a fresh T that is dropped at the next call: what is read
  // there may yet be rolled back. Reached under the connection's lock; the
  // reference holds until the next call for the same T.
  template <class T>
  T& gemerkt() {
    auto& b = beilage<Gemerkt<T>>();
    if (schreibt()) {
      b.einmal = T{};
      return b.einmal;
    }
    if (const auto stand = datenstand(); stand != b.stand) {
      b.wert = T{};
      b.stand = stand;
    }
    return b.wert;
  }

 private:
  template <class T>
  struct Gemerkt {
    std::uint32_t stand = 0;
    T wert;
    T einmal;
  };
  template <class T>
  T& beilage() {
    for (auto& [typ, p] : beilagen_)
      if (*typ == typeid(T)) return *static_cast<T*>(p.get());
    auto p = std::make_shared<T>();
    beilagen_.emplace_back(&typeid(T), p);
    return *p;
  }

  friend class Nebenbei;
  static int beim_commit(void* selbst);
  static int nach_commit(void* selbst, sqlite3* h, const char* schema, int seiten);
  std::string kopf();
  std::uint64_t commits_ = 0;
  std::uint64_t arbeit_ = 0;
  std::uint64_t abgewiesen_ = 0;
  bool nebenbei_ = false;
  bool rettung_laeuft_ = false;
  bool gerettet_ = false;
  Lage lage_ = Lage::gut;
  std::string pfad_;  // empty for an in-memory database
  unsigned long long geraet_ = 0, knoten_ = 0, log_knoten_ = 0;
  long long groesse_ = -1, geaendert_ns_ = 0;
  std::string kopf_;

  struct Eintrag {
    sqlite3_stmt* s = nullptr;
    bool verliehen = false;
  };
  static constexpr std::size_t GROESSE = 256;
  std::unordered_map<std::string, Eintrag> vorrat_;
  std::unordered_map<sqlite3_stmt*, Eintrag*> verliehen_;
  std::vector<std::pair<const std::type_info*, std::shared_ptr<void>>> beilagen_;  // a few at most
};

// While it lives, the connection's commits do not count as work: the
// idle save's clock goes on (a setting written by a background task).
class Nebenbei {
 public:
  explicit Nebenbei(Verbindung& v) : v_(v), alt_(v.nebenbei_) { v.nebenbei_ = true; }
  ~Nebenbei() { v_.nebenbei_ = alt_; }
  Nebenbei(const Nebenbei&) = delete;
  Nebenbei& operator=(const Nebenbei&) = delete;

 private:
  Verbindung& v_;
  bool alt_;
};

inline constexpr int SCHEMA_VERSION = 8;

// Failure of opening, folder creation, pragmas or a migration step; what()
// carries the operating system's or SQLite's own text, `code` the system's
// error when one caused it.
struct Fehler : std::runtime_error {
  using std::runtime_error::runtime_error;
  Fehler(const std::string& text, std::error_code c) : std::runtime_error(text), code(c) {}
  std::error_code code;
};

// Opens (and creates) the file, creating missing parent folders with mode
// 0700, then runs einrichten. The connection keeps the file locked for this
// process alone until it is closed; opening a file another connection
// holds fails at once. Refuses an empty path, one holding NUL and a "file:"
// address (SQLite would read it as a URI); says so when the data folder
// cannot be written.
std::unique_ptr<Verbindung> oeffnen(const std::filesystem::path& pfad);

// A fresh in-memory database with the full schema.
std::unique_ptr<Verbindung> im_speicher();

// Pragmas, then every pending migration step, each in its own transaction.
void einrichten(Verbindung& v);

// Runs the steps only up to version `bis` (tests build old files with it).
void einrichten_bis(Verbindung& v, int bis);

// Where the database lives unless MW_DB names another file:
// $XDG_DATA_HOME/Merkwerk/merkwerk.db when XDG_DATA_HOME is absolute, else
// $HOME/.local/share/Merkwerk/merkwerk.db, else ./Merkwerk/merkwerk.db.
std::filesystem::path standard_pfad(const Konfiguration& k);

// Creates the folder and its missing parents with mode 0700; existing
// folders keep their mode.
void ordner_anlegen(const std::filesystem::path& ordner);

}  // namespace db
