#include "store/store.hpp"

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <sqlite3.h>

#include "basis/jsontext.hpp"
#include "basis/protokoll.hpp"
#include "basis/text.hpp"
#include "store/zustand.hpp"

namespace store {

Fehler Fehler::nicht_gefunden(std::string wort) {
  std::string t = wort + " nicht gefunden";
  return Fehler(Art::NichtGefunden, t, t);
}
Fehler Fehler::ungueltig(std::string m) { return Fehler(Art::Ungueltig, m, m); }
Fehler Fehler::datenbank(std::string s) { return Fehler(Art::Datenbank, DATENBANK_TEXT, std::move(s)); }
Fehler Fehler::unbefugt(std::string m) { return Fehler(Art::Unbefugt, m, m); }
Fehler Fehler::verboten(std::string m) { return Fehler(Art::Verboten, m, m); }

int Fehler::status() const {
  switch (art_) {
    case Art::NichtGefunden: return 404;
    case Art::Ungueltig: return 400;
    case Art::Datenbank: return 500;
    case Art::Unbefugt: return 401;
    case Art::Verboten: return 403;
  }
  return 500;
}

namespace {

[[noreturn]] void db_fehler(sqlite3* h) { throw Fehler::datenbank(sqlite3_errmsg(h)); }

// A prepared statement of the connection's cache, handed back when done.
class Anweisung {
 public:
  Anweisung(db::Verbindung& v, const std::string& sql) : v_(v), h_(v.getHandle()) {
    int fehler = SQLITE_OK;
    s_ = v.ausleihen(sql, fehler);
    if (fehler != SQLITE_OK) db_fehler(h_);
    if (!s_) throw Fehler::datenbank("leere Anweisung");
  }
  ~Anweisung() { v_.zurueckgeben(s_); }
  Anweisung(const Anweisung&) = delete;
  Anweisung& operator=(const Anweisung&) = delete;

  void binden(const std::vector<Wert>& params) {
    if (sqlite3_bind_parameter_count(s_) != static_cast<int>(params.size()))
      throw Fehler::datenbank("Anzahl der Parameter passt nicht zur Anweisung");
    for (std::size_t i = 0; i < params.size(); ++i) {
      int n = static_cast<int>(i) + 1, rc = SQLITE_OK;
      const Wert& p = params[i];
      if (std::holds_alternative<std::nullptr_t>(p)) rc = sqlite3_bind_null(s_, n);
      else if (auto* g = std::get_if<std::int64_t>(&p)) rc = sqlite3_bind_int64(s_, n, *g);
      else if (auto* d = std::get_if<double>(&p)) rc = sqlite3_bind_double(s_, n, *d);
      else {
        const auto& t = std::get<std::string>(p);
        rc = sqlite3_bind_text64(s_, n, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) db_fehler(h_);
    }
  }

  // true while there is a row
  bool schritt() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_fehler(h_);
  }

  sqlite3_stmt* roh() { return s_; }

 private:
  db::Verbindung& v_;
  sqlite3* h_;
  sqlite3_stmt* s_ = nullptr;
};

json zeilen_holen(db::Verbindung& v, const std::string& sql, const std::vector<Wert>& params) {
  Anweisung a(v, sql);
  a.binden(params);
  int spalten = 0;
  std::vector<std::string> namen;
  std::vector<bool> als_json;
  json liste = json::array();
  while (a.schritt()) {
    // The columns are read after the first step: a kept statement is
    // prepared again there when a table has changed since.
    if (namen.empty()) {
      spalten = sqlite3_column_count(a.roh());
      for (int i = 0; i < spalten; ++i) {
        const char* n = sqlite3_column_name(a.roh(), i);
        std::string name = n ? n : "";
        bool j = name.size() >= 5 && name.compare(name.size() - 5, 5, "_json") == 0;
        if (j) name.resize(name.size() - 5);
        namen.push_back(text::lossy(name));
        als_json.push_back(j);
      }
    }
    json zeile = json::object();
    for (int i = 0; i < spalten; ++i) {
      if (als_json[i]) {
        json w = nullptr;
        if (sqlite3_column_type(a.roh(), i) == SQLITE_TEXT) {
          auto* t = reinterpret_cast<const char*>(sqlite3_column_text(a.roh(), i));
          int n = sqlite3_column_bytes(a.roh(), i);
          if (auto gelesen = jsontext::lesen(std::string_view(t ? t : "", n))) w = std::move(*gelesen);
        }
        zeile[namen[i]] = std::move(w);
      } else {
        zeile[namen[i]] = wert(a.roh(), i);
      }
    }
    liste.push_back(std::move(zeile));
  }
  return liste;
}

}  // namespace

json wert(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(s, i);
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case SQLITE_TEXT: {
      auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      int n = sqlite3_column_bytes(s, i);
      return text::lossy(std::string_view(t ? t : "", static_cast<std::size_t>(n)));
    }
    default:
      return nullptr;
  }
}

json zeilen(db::Verbindung& v, const std::string& sql) { return zeilen_holen(v, sql, {}); }

namespace {

struct GemerkteZeilen {
  static constexpr std::size_t GROESSE = 16;
  std::unordered_map<std::string, json> je_abfrage;
};

}  // namespace

const json& zeilen_gemerkt(db::Verbindung& v, const std::string& sql) {
  auto& je_abfrage = v.gemerkt<GemerkteZeilen>().je_abfrage;
  if (je_abfrage.size() >= GemerkteZeilen::GROESSE) je_abfrage.clear();
  auto it = je_abfrage.find(sql);
  if (it == je_abfrage.end()) it = je_abfrage.emplace(sql, zeilen_holen(v, sql, {})).first;
  return it->second;
}

json zeilen(db::Verbindung& v, const std::string& sql, std::int64_t p) {
  return zeilen_holen(v, sql, {Wert{p}});
}
json zeilen(db::Verbindung& v, const std::string& sql, const std::vector<Wert>& params) {
  return zeilen_holen(v, sql, params);
}

json eine(db::Verbindung& v, const std::string& sql, std::int64_t id, const std::string& wort) {
  json liste = zeilen(v, sql, id);
  if (liste.empty()) throw Fehler::nicht_gefunden(wort);
  return std::move(liste[0]);
}

std::optional<std::string> text(const json& w, const std::string& schluessel) {
  auto t = jsontext::text_feld(w, schluessel);
  if (!t) return std::nullopt;
  return text::trim(*t);
}

void ausfuehren(db::Verbindung& v, const std::string& sql, const std::vector<Wert>& params) {
  if (params.empty()) {
    // without parameters the text may hold several statements
    char* meldung = nullptr;
    if (sqlite3_exec(v.getHandle(), sql.c_str(), nullptr, nullptr, &meldung) != SQLITE_OK) {
      std::string t = meldung ? meldung : sqlite3_errmsg(v.getHandle());
      sqlite3_free(meldung);
      throw Fehler::datenbank(t);
    }
    return;
  }
  Anweisung a(v, sql);
  a.binden(params);
  while (a.schritt()) {
  }
}

std::int64_t geaendert(db::Verbindung& v) { return sqlite3_changes64(v.getHandle()); }
std::int64_t letzte_id(db::Verbindung& v) { return sqlite3_last_insert_rowid(v.getHandle()); }
int letzter_code(db::Verbindung& v) { return sqlite3_extended_errcode(v.getHandle()); }

namespace {

void einzeln(db::Verbindung& v, const std::string& sql) {
  Anweisung a(v, sql);
  while (a.schritt()) {
  }
}

}  // namespace

Transaktion::Transaktion(db::Verbindung& v) : v_(v) { einzeln(v_, "BEGIN DEFERRED"); }

Transaktion::~Transaktion() {
  if (offen_ && sqlite3_get_autocommit(v_.getHandle()) == 0)
    sqlite3_exec(v_.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaktion::commit() {
  einzeln(v_, "COMMIT");
  offen_ = false;
}

namespace detail {

namespace {

// Locks a slot; work that has to wait for it is counted while it waits.
void sperren(DbSlot& slot) {
  if (slot.m.try_lock()) return;
  slot.wartende.fetch_add(1, std::memory_order_relaxed);
  slot.m.lock();
  slot.wartende.fetch_sub(1, std::memory_order_relaxed);
}

// Work under the mutex is usually short: waiting up to 100 µs for it costs
// less than handing the job to another thread, and bounds how long the
// caller's other connections wait.
bool bald_sperren(std::unique_lock<std::mutex>& sperre) {
  if (sperre.try_lock()) return true;
  const auto bis = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
  do {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (sperre.try_lock()) return true;
  } while (std::chrono::steady_clock::now() < bis);
  return false;
}

// The work under the held mutex of the slot that holds `v` (`nummer`: the
// database it is): the demo check, the failure rules and the rollback of a
// transaction left open.
void unter_sperre(const Zustand& z, std::uint64_t nummer, db::Verbindung& v,
                  const std::function<void(db::Verbindung&)>& arbeit) {
  if (z.sitzung != 0 && nummer != z.sitzung) {
    protokoll::warnung("Vorführung: Arbeit einer beendeten Vorführung verworfen");
    throw Fehler::ungueltig(VORFUEHRUNG_BEENDET_TEXT);
  }
  auto aufraeumen = [&] {
    if (sqlite3_get_autocommit(v.getHandle()) == 0)
      sqlite3_exec(v.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
  };
  // A commit refused because the file at the path is no longer ours is the
  // failure to answer, whatever the work made of it (a list import counts
  // a refused card as skipped).
  const std::uint64_t abgewiesen = v.abgewiesen();
  auto datei_ersetzt = [&] {
    if (v.abgewiesen() == abgewiesen) return;
    aufraeumen();
    v.retten();
    protokoll::fehler("Datenbank: " + v.getFilename() +
                      " ist gelöscht oder durch eine andere Datei ersetzt; die Änderung wurde nicht gespeichert");
    throw Fehler::ungueltig(DATEI_ERSETZT_TEXT);
  };
  try {
    arbeit(v);
  } catch (const Fehler&) {
    datei_ersetzt();
    aufraeumen();
    throw;
  } catch (const SQLite::Exception& e) {
    datei_ersetzt();
    aufraeumen();
    throw Fehler::datenbank(e.what());
  } catch (const std::exception& e) {
    datei_ersetzt();
    aufraeumen();
    protokoll::fehler(std::string("Interner Fehler: ") + e.what());
    throw Fehler::ungueltig(INTERN_TEXT);
  } catch (...) {
    datei_ersetzt();
    aufraeumen();
    protokoll::fehler("Interner Fehler: unbekannte Ausnahme");
    throw Fehler::ungueltig(INTERN_TEXT);
  }
  datei_ersetzt();
  aufraeumen();
}

// Whether the work runs on the live slot: always, except for work of the
// real file while a demo runs, whose connection waits in the parked slot.
bool im_live_slot(const Zustand& z, std::uint64_t nummer) { return nummer == 0 || z.sitzung != 0 || !z.geparkt; }

}  // namespace

// The state's copy holds the slot for as long as the work runs; taking the
// reference instead of another shared pointer spares every request two
// atomic updates of a counter all threads share.
void mit_roh(const Zustand& z, const std::function<void(db::Verbindung&)>& arbeit) {
  DbSlot& slot = *z.db;
  for (;;) {
    {
      sperren(slot);
      std::lock_guard sperre(slot.m, std::adopt_lock);
      const std::uint64_t nummer = slot.nummer.load(std::memory_order_relaxed);
      if (im_live_slot(z, nummer)) return unter_sperre(z, nummer, *slot.v, arbeit);
    }
    // The live slot was let go first: the parked slot comes before it.
    DbSlot& geparkt = *z.geparkt;
    sperren(geparkt);
    std::lock_guard sperre(geparkt.m, std::adopt_lock);
    if (geparkt.v) return unter_sperre(z, 0, *geparkt.v, arbeit);
    // The demo ended in between: the real connection is live again.
  }
}

bool mit_roh_sofort(const Zustand& z, const std::function<void(db::Verbindung&)>& arbeit) {
  DbSlot& slot = *z.db;
  std::unique_lock sperre(slot.m, std::defer_lock);
  if (!bald_sperren(sperre)) return false;
  const std::uint64_t nummer = slot.nummer.load(std::memory_order_relaxed);
  if (im_live_slot(z, nummer)) {
    unter_sperre(z, nummer, *slot.v, arbeit);
    return true;
  }
  sperre.unlock();
  std::unique_lock parken(z.geparkt->m, std::defer_lock);
  if (!bald_sperren(parken) || !z.geparkt->v) return false;
  unter_sperre(z, 0, *z.geparkt->v, arbeit);
  return true;
}

}  // namespace detail

void sitzung_pruefen(const Zustand& z) {
  if (z.sitzung != 0 && z.db->nummer.load() != z.sitzung) {
    protokoll::warnung("Vorführung: Arbeit einer beendeten Vorführung verworfen");
    throw Fehler::ungueltig(VORFUEHRUNG_BEENDET_TEXT);
  }
}

void vortritt_lassen(const Zustand& z) {
  auto wartend = [&] {
    return z.db->wartende.load(std::memory_order_relaxed) +
               (z.geparkt ? z.geparkt->wartende.load(std::memory_order_relaxed) : 0) >
           0;
  };
  const auto bis = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (wartend() && std::chrono::steady_clock::now() < bis)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

}  // namespace store
