#pragma once
// The store's shared vocabulary: the one error type of every store function
// and handler, the mapping of result rows to JSON objects, transactions, and
// `mit`, the one way to reach the database connection.
//
// Store functions are plain synchronous functions on a `db::Verbindung&` that
// throw `store::Fehler`. Handlers reach the connection only through `mit`,
// which serialises all work on the one connection behind its mutex.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/db.hpp"

struct sqlite3_stmt;
struct Zustand;

namespace store {

using json = nlohmann::json;

class Fehler : public std::exception {
 public:
  enum class Art { NichtGefunden, Ungueltig, Datenbank, Unbefugt, Verboten };

  static Fehler nicht_gefunden(std::string wort);  // "<wort> nicht gefunden", 404
  static Fehler ungueltig(std::string meldung);    // 400
  static Fehler datenbank(std::string sqlite);     // 500, fixed text; detail only logged
  static Fehler unbefugt(std::string meldung);     // 401
  static Fehler verboten(std::string meldung);     // 403

  Art art() const { return art_; }
  int status() const;
  // The display form: what people see.
  const std::string& text() const { return text_; }
  // For the log only (SQLite's own text for Datenbank, else the display form).
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Fehler(Art art, std::string text, std::string detail)
      : art_(art), text_(std::move(text)), detail_(std::move(detail)) {}
  Art art_;
  std::string text_;
  std::string detail_;
};

inline constexpr const char* DATENBANK_TEXT =
    "Beim Speichern ist etwas schiefgegangen. Bitte nochmal versuchen.";
inline constexpr const char* INTERN_TEXT = "Da ist etwas schiefgegangen. Bitte nochmal versuchen.";
// Work begun in a demo that has been switched off since: refused, so that
// it reaches neither the real file nor a later demo.
inline constexpr const char* VORFUEHRUNG_BEENDET_TEXT =
    "Die Vorführung wurde inzwischen beendet. Was darin begonnen wurde, wird nicht mehr gespeichert.";
// A write refused because the database file was deleted or replaced while
// the program ran.
inline constexpr const char* DATEI_ERSETZT_TEXT =
    "Die Datenbankdatei wurde gelöscht oder ersetzt, während Quarzmolch lief. Die Änderung wurde nicht "
    "gespeichert. Bitte Quarzmolch neu starten.";

// A statement parameter: NULL, integer, real or text.
using Wert = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// All result rows as JSON objects keyed by column name (later duplicates
// win); an alias ending in "_json" loses the suffix and carries its text
// parsed as JSON. Throws Datenbank on any SQLite failure, including a
// parameter count that does not match the statement.
json zeilen(db::Verbindung& v, const std::string& sql);
json zeilen(db::Verbindung& v, const std::string& sql, std::int64_t param);
json zeilen(db::Verbindung& v, const std::string& sql, const std::vector<Wert>& params);

// The rows of a query without parameters, kept on the connection until the
// file's data version changes (inside a write transaction they are read
// afresh). For small lists nearly every request reads. The reference holds
// until the connection's next use.
const json& zeilen_gemerkt(db::Verbindung& v, const std::string& sql);

// The first row, or NichtGefunden(wort).
json eine(db::Verbindung& v, const std::string& sql, std::int64_t id, const std::string& wort);

// One field of the current row of a stepped statement, by its storage class.
json wert(sqlite3_stmt* stmt, int spalte);

// The trimmed string member `schluessel` of an object, else nothing (the
// other member readers are in basis/jsontext.hpp).
std::optional<std::string> text(const json& wert, const std::string& schluessel);

// Runs a statement, ignoring result rows (without parameters the text may
// hold several statements); throws Datenbank.
void ausfuehren(db::Verbindung& v, const std::string& sql, const std::vector<Wert>& params = {});
// Number of rows the last statement changed, and the last inserted row id.
std::int64_t geaendert(db::Verbindung& v);
std::int64_t letzte_id(db::Verbindung& v);
// SQLite's extended result code of the last failure on this connection.
int letzter_code(db::Verbindung& v);

// BEGIN DEFERRED ... COMMIT; rolls back when destroyed without commit.
class Transaktion {
 public:
  explicit Transaktion(db::Verbindung& v);
  ~Transaktion();
  void commit();
  Transaktion(const Transaktion&) = delete;
  Transaktion& operator=(const Transaktion&) = delete;

 private:
  db::Verbindung& v_;
  bool offen_ = true;
};

// Between the steps of long work, outside mit: lets work that waits for
// the database go first (for at most 50 ms). A mutex does not queue its
// waiters, so the thread that just let it go would otherwise take it again
// before a woken waiter runs.
void vortritt_lassen(const Zustand& z);

// Refuses work of a demo that has ended, as `mit` does, for work that
// reaches the demo's files before its database (the demo's folder goes
// with it).
void sitzung_pruefen(const Zustand& z);

namespace detail {
void mit_roh(const Zustand& z, const std::function<void(db::Verbindung&)>& arbeit);
// Like mit_roh, but only when the mutex is free at once or within 100 µs;
// false (and nothing run) otherwise.
bool mit_roh_sofort(const Zustand& z, const std::function<void(db::Verbindung&)>& arbeit);
}  // namespace detail

}  // namespace store

// Runs `arbeit(verbindung)` under the database mutex and returns its result,
// on the database the state's work began on (Zustand::sitzung); work of a
// demo that has ended is refused with Ungueltig(VORFUEHRUNG_BEENDET_TEXT).
// A store::Fehler passes through; SQLite exceptions become Datenbank; any
// other exception is logged and becomes Ungueltig(INTERN_TEXT); a commit the
// connection refused because its file was deleted or replaced is logged and
// becomes Ungueltig(DATEI_ERSETZT_TEXT). A transaction the work left open is
// rolled back. Work must not call mit again.
template <class F>
auto mit(const Zustand& z, F&& arbeit) -> std::invoke_result_t<F, db::Verbindung&> {
  using T = std::invoke_result_t<F, db::Verbindung&>;
  if constexpr (std::is_void_v<T>) {
    store::detail::mit_roh(z, [&](db::Verbindung& v) { arbeit(v); });
  } else {
    std::optional<T> ergebnis;
    store::detail::mit_roh(z, [&](db::Verbindung& v) { ergebnis.emplace(arbeit(v)); });
    return std::move(*ergebnis);
  }
}

// Runs `arbeit` like mit, but only when the database is free within 100 µs (a
// caller that must not wait, such as the event loop); nothing otherwise.
template <class F>
auto mit_sofort(const Zustand& z, F&& arbeit) -> std::optional<std::invoke_result_t<F, db::Verbindung&>> {
  std::optional<std::invoke_result_t<F, db::Verbindung&>> ergebnis;
  store::detail::mit_roh_sofort(z, [&](db::Verbindung& v) { ergebnis.emplace(arbeit(v)); });
  return ergebnis;
}
