#include "store/sichern.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include "basis/protokoll.hpp"
#include "store/store.hpp"
#include "store/zustand.hpp"

namespace store {

namespace {

// Writes the log into the file; when the file at the path (or its log) is
// no longer what was opened, keeps what was acknowledged without touching
// the path's files (Verbindung::retten).
void log_einarbeiten(db::Verbindung& v) {
  if (v.datei_ersetzt()) {
    v.retten();
    return;
  }
  try {
    v.log_einarbeiten();
  } catch (const std::exception& e) {
    protokoll::warnung(std::string("Datenbank: Log nicht in die Datei übernommen: ") + e.what());
  }
}

}  // namespace

void im_leerlauf_sichern(const Zustand& z, std::chrono::milliseconds ruhe) {
  using Uhr = std::chrono::steady_clock;
  Zustand echt = z;
  echt.sitzung = 0;  // the real file, also while a demo runs
  const auto takt = std::clamp<std::chrono::milliseconds>(ruhe / 10, std::chrono::milliseconds(5),
                                                          std::chrono::seconds(1));
  std::optional<std::uint64_t> gesehen, gesichert;
  auto seit = Uhr::now();
  while (!z.beendet->load()) {
    std::this_thread::sleep_for(takt);
    try {
      mit_sofort(echt, [&](db::Verbindung& v) {
        // A file moved, replaced or overwritten is seen within a tick,
        // not only at the next write.
        if (v.datei_ersetzt()) {
          v.retten();
          return false;
        }
        // Only work restarts the clock; a background task's setting is
        // saved with the rest.
        const std::uint64_t arbeit = v.arbeitsvorgaenge(), n = v.schreibvorgaenge();
        const auto jetzt = Uhr::now();
        if (arbeit != gesehen) {
          gesehen = arbeit;
          seit = jetzt;
          return false;
        }
        if (n == gesichert || jetzt - seit < ruhe) return false;
        log_einarbeiten(v);
        gesichert = n;
        return true;
      });
    } catch (const std::exception& e) {
      protokoll::warnung(std::string("Datenbank: ") + e.what());
    }
  }
}

void abschliessen(const Zustand& z) {
  // the lock order of every other path: the parked slot first
  z.geparkt->m.lock();
  z.db->m.lock();
  DbSlot& echt = z.geparkt->v ? *z.geparkt : *z.db;
  if (echt.v) log_einarbeiten(*echt.v);
}

void freigeben(const Zustand& z) {
  z.db->m.unlock();
  z.geparkt->m.unlock();
}

}  // namespace store
