/*
 * Switches the demo on and off by exchanging the connection that the shared state holds. starten
 * and beenden run einschalten and ausschalten through umschalten, which turns unexpected
 * exceptions into a user message. Both take the lock of the parked slot first and the database
 * lock second; another order in one of them could deadlock. A filled parked slot is what marks a
 * running demo, so switching twice changes nothing. The connection's number goes with each
 * exchange: 0 for the real file, a new one for each demo.
 */
#include "vorfuehrung/vorfuehrung.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include <SQLiteCpp/Statement.h>

#include "basis/jsontext.hpp"
#include "basis/protokoll.hpp"

namespace vorfuehrung {

namespace {

using json = nlohmann::json;

// Numbers the demos of this process; never 0, which stands for the real file.
std::atomic<std::uint64_t> letzte_nummer{0};

// Every row of `lesen` on `von` inserted with `schreiben` on `nach`, each
// column bound as SQLite stored it.
void kopieren(db::Verbindung& von, db::Verbindung& nach, const char* lesen, const char* schreiben) {
  // Both statements must name their columns in the same order, since values are matched by
  // position: result column 0 goes to parameter 1.
  SQLite::Statement quelle(von, lesen);
  SQLite::Statement ziel(nach, schreiben);
  while (quelle.executeStep()) {
    for (int i = 0; i < quelle.getColumnCount(); ++i) {
      SQLite::Column c = quelle.getColumn(i);
      if (c.isNull()) ziel.bind(i + 1);
      else if (c.isInteger()) ziel.bind(i + 1, c.getInt64());
      else if (c.isFloat()) ziel.bind(i + 1, c.getDouble());
      else if (c.isBlob()) ziel.bind(i + 1, c.getBlob(), c.getBytes());
      else ziel.bind(i + 1, c.getString());
    }
    ziel.exec();
    // A stepped statement must be reset before it can take the next row's values; clearing the
    // bindings keeps nothing of the previous row.
    ziel.reset();
    ziel.clearBindings();
  }
}

// A body that is not JSON, or has no such field, means a demo without samples.
bool beispiel_gewuenscht(const std::string& koerper) {
  auto j = jsontext::lesen(koerper);
  return j && jsontext::wahr_feld(*j, "beispiel").value_or(false);
}

// Whether the state changed: switching on while on (or off while off) does
// nothing.
bool einschalten(const Zustand& z, bool beispiel) {
  std::lock_guard parken(z.geparkt->m);
  if (z.geparkt->v) return false;
  // Waits for whoever holds the database now.
  std::lock_guard sperre(z.db->m);
  db::Verbindung& echt = *z.db->v;
  bool beschaeftigt;
  try {
    // Checked with the database lock held, so the answer still applies to this connection when the
    // exchange follows.
    beschaeftigt = in_arbeit(echt);
  } catch (const std::exception& e) {
    throw speicherfehler(e.what());
  }
  if (beschaeftigt) throw store::Fehler::ungueltig(BESCHAEFTIGT);
  std::unique_ptr<db::Verbindung> demo;
  try {
    // The demo is built completely before anything is exchanged; a failure up to here leaves the
    // real connection in use.
    demo = db::im_speicher();
    uebernehmen(echt, *demo);
  } catch (const std::exception& e) {
    throw speicherfehler(e.what());
  }
  aufraeumen(*z.ablage);  // no page of an earlier demo survives

  // The real connection has to be moved away first: assigning the demo over it would close it.
  z.geparkt->v = std::move(z.db->v);
  z.db->v = std::move(demo);
  z.db->nummer = ++letzte_nummer;

  // The exchange is complete by now. A failure in the samples is reported to the caller, but the
  // demo stays on.
  if (!beispiel) return true;
  try {
    beispielstoff(*z.db->v);
  } catch (const store::Fehler& f) {
    protokoll::fehler("Beispielstoff: " + f.text());
    throw store::Fehler::ungueltig(BEISPIEL_FEHLT);
  } catch (const std::exception& e) {
    protokoll::fehler(std::string("Beispielstoff: ") + e.what());
    throw store::Fehler::ungueltig(BEISPIEL_FEHLT);
  }
  return true;
}

bool ausschalten(const Zustand& z) {
  std::lock_guard parken(z.geparkt->m);
  if (!z.geparkt->v) return false;
  std::lock_guard sperre(z.db->m);
  bool beschaeftigt;
  try {
    // This asks the demo database, the one in use now; the parked one was checked when it was put
    // aside.
    beschaeftigt = in_arbeit(*z.db->v);
  } catch (const std::exception& e) {
    throw speicherfehler(e.what());
  }
  if (beschaeftigt) throw store::Fehler::ungueltig(BESCHAEFTIGT);

  // The demo is held here until the real connection is back in place, then closed before its page
  // folder is removed.
  std::unique_ptr<db::Verbindung> demo = std::move(z.db->v);
  z.db->v = std::move(z.geparkt->v);
  z.db->nummer = 0;
  demo.reset();  // closing discards the in-memory database
  aufraeumen(*z.ablage);
  return true;
}

// Runs one switch: store errors pass, anything else is a failed switch.
template <class F>
bool umschalten(F&& schritt) {
  try {
    // Store errors already carry their message for the user; whatever else is thrown is logged and
    // replaced by the general one.
    return schritt();
  } catch (const store::Fehler&) {
    throw;
  } catch (const std::exception& e) {
    throw speicherfehler(e.what());
  } catch (...) {
    throw speicherfehler("unbekannte Ausnahme");
  }
}

}  // namespace

bool aktiv(const Zustand& z) {
  std::lock_guard l(z.geparkt->m);
  return z.geparkt->v != nullptr;
}

void aufraeumen(const Ablage& a) { eigenen_ordner_entfernen(a.vorfuehrung, a.datenbank); }

bool in_arbeit(db::Verbindung& v) {
  SQLite::Statement s(v, "SELECT count(*) FROM quellen WHERE status IN ('erkennen','strukturieren')");
  // count(*) without grouping yields exactly one row, so the result of the step needs no test.
  s.executeStep();
  return s.getColumn(0).getInt64() > 0;
}

void uebernehmen(db::Verbindung& echt, db::Verbindung& demo) {
  // Settings already present in the new database would collide with copied keys or outlive the
  // copy.
  demo.exec("DELETE FROM einstellungen");
  kopieren(echt, demo, "SELECT schluessel, wert FROM einstellungen",
           "INSERT INTO einstellungen(schluessel, wert) VALUES(?,?)");
  kopieren(echt, demo, "SELECT id, name, token_hash, erstellt, zuletzt FROM geraete",
           "INSERT INTO geraete(id, name, token_hash, erstellt, zuletzt) VALUES(?,?,?,?,?)");
  kopieren(echt, demo,
           "SELECT id, name, art, hash, kennung, rechte, heimnetz, erstellt, zuletzt, ablauf FROM zugaenge",
           "INSERT INTO zugaenge(id, name, art, hash, kennung, rechte, heimnetz, erstellt, zuletzt, ablauf) "
           "VALUES(?,?,?,?,?,?,?,?,?,?)");
}

store::Fehler speicherfehler(const std::string& fehler) {
  protokoll::fehler("Vorführung: " + fehler);
  return store::Fehler::ungueltig(NICHT_UMGESCHALTET);
}

http::Antwort starten(const Zustand& z, const http::Anfrage& a) {
  bool beispiel = beispiel_gewuenscht(a.koerper);
  // Only a real change is logged; the answer is the same when the demo was already running.
  if (umschalten([&] { return einschalten(z, beispiel); })) protokoll::info("Vorführung gestartet");
  return http::json_antwort({{"vorfuehrung", true}});
}

http::Antwort beenden(const Zustand& z, const http::Anfrage&) {
  if (umschalten([&] { return ausschalten(z); })) protokoll::info("Vorführung beendet");
  return http::json_antwort({{"vorfuehrung", false}});
}

}  // namespace vorfuehrung
