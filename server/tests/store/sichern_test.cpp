// The database file alone is a complete copy once the program has been idle
// for a while, and after its end: nothing acknowledged stays in the log only.
#include "store/sichern.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <future>
#include <thread>

#include <SQLiteCpp/Database.h>

#include "store/hilfen.hpp"
#include "store/store.hpp"
#include "testhilfe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void kind(const Zustand& z, const std::string& name) {
  mit(z, [&](db::Verbindung& v) {
    store::ausfuehren(v, "INSERT INTO kinder(uid,name,erstellt) VALUES(?,?,'2026-01-01T00:00:00')",
                      {store::uid(), name});
  });
}

// The children in a copy of merkwerk.db alone, as a parent would make it
// while the program runs; -1 when the copy is no database with children.
int kinder_in_kopie(const fs::path& ordner) {
  testhilfe::Ordner ziel;
  fs::copy_file(ordner / "merkwerk.db", ziel.pfad() / "merkwerk.db");
  try {
    SQLite::Database kopie((ziel.pfad() / "merkwerk.db").string(), SQLite::OPEN_READONLY);
    return kopie.execAndGet("SELECT count(*) FROM kinder").getInt();
  } catch (const SQLite::Exception&) {
    return -1;
  }
}

// Waits (at most 10 s) until the copy holds `n` children.
bool kopie_haelt(const fs::path& ordner, int n) {
  for (int i = 0; i < 200; ++i) {
    if (kinder_in_kopie(ordner) == n) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(Sichern, NachEinerRuhepauseIstDieDateiAlleinVollstaendig) {
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  std::thread leerlauf([z] { store::im_leerlauf_sichern(z, 100ms); });
  for (int i = 0; i < 30; ++i) kind(z, "Kind " + std::to_string(i));
  EXPECT_TRUE(kopie_haelt(o.pfad(), 30)) << kinder_in_kopie(o.pfad());

  // While a demo runs, the real connection waits in the parked slot; work
  // of the real file still writes there, and its log still reaches the file.
  {
    std::lock_guard parken(z.geparkt->m);
    std::lock_guard sperre(z.db->m);
    z.geparkt->v = std::move(z.db->v);
    z.db->v = db::im_speicher();
    z.db->nummer = 1;
  }
  kind(z, "Nach dem Umschalten");
  EXPECT_TRUE(kopie_haelt(o.pfad(), 31)) << kinder_in_kopie(o.pfad());

  z.beendet->store(true);
  leerlauf.join();
}

TEST(Sichern, AbschliessenSichertUndHaeltSpaetereSchreibvorgaengeAuf) {
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  for (int i = 0; i < 5; ++i) kind(z, "Kind " + std::to_string(i));
  EXPECT_EQ(kinder_in_kopie(o.pfad()), -1);  // all of it still in the log

  store::abschliessen(z);
  EXPECT_EQ(kinder_in_kopie(o.pfad()), 5);
  EXPECT_EQ(fs::file_size(o.pfad() / "merkwerk.db-wal"), 0u);
  auto spaeter = std::async(std::launch::async, [&] { kind(z, "Zu spät"); });
  EXPECT_EQ(spaeter.wait_for(200ms), std::future_status::timeout);

  store::freigeben(z);
  spaeter.get();
  EXPECT_EQ(mit(z, [](db::Verbindung& v) { return store::zeilen(v, "SELECT count(*) AS n FROM kinder"); })[0]["n"], 6);
}

// A background task's setting (the update check's time) is saved with the
// rest but does not restart the clock: the family's last change still
// reaches the file after the quiet time, not after the task's write plus it.
TEST(Sichern, NebenbeiGeschriebenesHaeltDieUhrNichtAn) {
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  std::thread leerlauf([z] { store::im_leerlauf_sichern(z, 300ms); });
  kind(z, "Kind");
  std::atomic<bool> aus{false};
  std::thread nebenbei([&] {
    for (int i = 0; !aus; ++i) {
      mit(z, [&](db::Verbindung& v) {
        db::Nebenbei n(v);
        store::einstellung_setzen(v, "update_letzte_pruefung", std::to_string(i));
      });
      std::this_thread::sleep_for(20ms);
    }
  });
  // while the task still writes every 20 ms
  EXPECT_TRUE(kopie_haelt(o.pfad(), 1)) << kinder_in_kopie(o.pfad());
  aus = true;
  nebenbei.join();
  z.beendet->store(true);
  leerlauf.join();
}

// The log file deleted while the program runs: the idle task sees it
// within a tick, writes everything acknowledged into the file (still the
// one at the path), and the store takes no more writes into a log that is
// gone.
TEST(Sichern, GeloeschtesLogWirdBemerktUndGesichert) {
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  for (int i = 0; i < 5; ++i) kind(z, "Kind " + std::to_string(i));
  EXPECT_EQ(kinder_in_kopie(o.pfad()), -1);  // all of it still in the log
  fs::remove(o.pfad() / "merkwerk.db-wal");
  std::thread leerlauf([z] { store::im_leerlauf_sichern(z, 10min); });
  EXPECT_TRUE(kopie_haelt(o.pfad(), 5)) << kinder_in_kopie(o.pfad());
  EXPECT_THROW(kind(z, "Danach"), store::Fehler);
  z.beendet->store(true);
  leerlauf.join();
}

}  // namespace
