// The real program among files it does not own and under a careless hand:
// a second database in the folder, somebody else's quellen/, Vorfuehrung/
// and agent.json, the database file renamed over, moved away, overwritten
// in place, its log deleted; each ended by SIGTERM or SIGKILL and started
// again. Nothing foreign changes, nothing acknowledged is lost, the file at
// the path is what was put there, and every database file is sound.
#include <gtest/gtest.h>
#include <httplib.h>
#include <SQLiteCpp/Database.h>

#include <functional>
#include <map>
#include <set>

#include "programm.hpp"
#include "store/ablage.hpp"
#include "store/db.hpp"
#include "store/store.hpp"
#include "dateihilfe.hpp"
#include "testhilfe.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testhilfe::Programm;

using testhilfe::lesen;
using testhilfe::schreiben;

// Every file below `ordner` with its bytes, but those of the databases
// named (they change as their programs write).
std::map<fs::path, std::string> bestand(const fs::path& ordner, const std::set<std::string>& ohne) {
  std::map<fs::path, std::string> b;
  for (const auto& e : fs::recursive_directory_iterator(ordner)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename();
    bool auslassen = false;
    for (const auto& o : ohne) auslassen = auslassen || name.rfind(o, 0) == 0;
    if (!auslassen) b[fs::relative(e.path(), ordner)] = lesen(e.path());
  }
  return b;
}

// Children in a database file, opened by the test itself; with
// PRAGMA integrity_check, which must answer ok.
std::vector<std::string> kinder_in(const fs::path& db) {
  SQLite::Database d(db.string(), SQLite::OPEN_READWRITE);
  EXPECT_EQ(d.execAndGet("PRAGMA integrity_check").getString(), "ok") << db;
  std::vector<std::string> namen;
  SQLite::Statement s(d, "SELECT name FROM kinder ORDER BY id");
  while (s.executeStep()) namen.push_back(s.getColumn(0).getString());
  return namen;
}

struct Antwort {
  int status = 0;
  json daten;
};

Antwort rufen(int port, const std::string& methode, const std::string& ziel, const std::string& koerper = "",
              const std::string& typ = "application/json") {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(60, 0);
  httplib::Result r = methode == "GET"      ? c.Get(ziel)
                      : methode == "DELETE" ? c.Delete(ziel)
                                            : c.Post(ziel, koerper, typ);
  if (!r) return {};
  return {r->status, json::parse(r->body, nullptr, false)};
}

Antwort kind(int port, const std::string& name) {
  return rufen(port, "POST", "/api/kinder", json{{"name", name}, {"schulstufe", 3}}.dump());
}

// A text page, once its pass has ended (the AI is not reachable here).
Antwort seite(int port, std::int64_t kind_id, const std::string& text) {
  Antwort a = rufen(port, "POST", "/api/quellen?kind_id=" + std::to_string(kind_id) + "&name=notiz.txt", text,
                    "application/octet-stream");
  for (int i = 0; a.status == 200 && i < 600; ++i) {
    Antwort s = rufen(port, "GET", "/api/quellen/" + a.daten["id"].dump());
    if (s.status != 200 || (s.daten["status"] != "erkennen" && s.daten["status"] != "strukturieren")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return a;
}

// A backup as a parent keeps one: a closed database with one child.
std::string sicherung() {
  testhilfe::Ordner o;
  {
    auto v = db::oeffnen(o.pfad() / "merkwerk.db");
    v->exec("INSERT INTO kinder(uid,name,erstellt) VALUES('s','Aus der Sicherung','2026-01-01T00:00:00')");
  }
  return lesen(o.pfad() / "merkwerk.db");
}

// Where the acknowledged children must be found after the restart.
enum class Ort { pfad, verschoben, gerettet, keiner };

struct Fall {
  const char* name;
  const char* datei;  // the database file's name
  // Files put in the folder before the program starts; not the program's.
  std::function<void(const fs::path&)> vorbereiten;
  // What a hand does to the running program's files.
  std::function<void(const fs::path& db)> tun;
  Ort ort;
  // What the file at the path must hold after the restart: the bytes put
  // there, or nothing to compare (the program's own file).
  bool sicherung_am_pfad;
};

class Dateisystem : public ::testing::TestWithParam<int> {};

TEST_P(Dateisystem, FremdesBleibtBestaetigtesBleibtDieDateiIstWasHingelegtWurde) {
  const int signal = GetParam();
  const std::string backup = sicherung();
  const Fall faelle[] = {
      {"zweite Datenbank im Ordner", "test.db", {}, {}, Ort::pfad, false},
      {"fremde quellen/, Vorfuehrung/ und agent.json", "merkwerk.db",
       [](const fs::path& o) {
         schreiben(o / "quellen" / "0f2a6c1e-1111-4222-8333-944445555666.jpg", "ein Foto der Familie");
         schreiben(o / "quellen" / ".urlaub.teil", "halb");
         schreiben(o / "Vorfuehrung" / "vortrag.odp", "Folien");
         schreiben(o / "agent.json", R"({"werkzeug": "ein anderes"})");
       },
       {}, Ort::pfad, false},
      {"umbenannt darüber", "merkwerk.db", {},
       [&](const fs::path& db) {
         schreiben(db.parent_path() / "tmp", backup);
         fs::rename(db.parent_path() / "tmp", db);
       },
       Ort::gerettet, true},
      {"weggeschoben", "merkwerk.db", {},
       [](const fs::path& db) { fs::rename(db, db.parent_path() / "sicherung.db"); }, Ort::verschoben, false},
      {"an Ort und Stelle überschrieben", "merkwerk.db", {},
       [&](const fs::path& db) {
         std::ofstream(db, std::ios::binary | std::ios::trunc) << backup;  // same file, new bytes
       },
       Ort::keiner, true},
      {"Log gelöscht", "merkwerk.db", {}, [](const fs::path& db) { fs::remove(db.string() + "-wal"); }, Ort::pfad,
       false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(std::string(f.name) + (signal == SIGKILL ? ", SIGKILL" : ", SIGTERM"));
    testhilfe::Ordner o;
    const fs::path db = o.pfad() / f.datei;
    std::optional<Programm> familie;
    std::vector<std::string> familie_soll;
    if (f.datei != std::string("merkwerk.db")) {
      // the family's own program in the same folder, with a page and a child
      familie.emplace(o.pfad() / "merkwerk.db");
      auto port = familie->port();
      ASSERT_TRUE(port) << familie->fehlerausgabe();
      Antwort k = kind(*port, "Familienkind");
      ASSERT_EQ(k.status, 200);
      ASSERT_EQ(seite(*port, k.daten["id"], "Die Seite der Familie, lang genug zum Lesen.").status, 200);
      familie_soll = {"Familienkind"};
      // its connection file is written once the port is known
      for (int i = 0; i < 200 && !fs::exists(o.pfad() / "agent.json"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (f.vorbereiten) f.vorbereiten(o.pfad());
    const auto fremd = bestand(o.pfad(), {"merkwerk.db", "test.db"});

    std::vector<std::string> bestaetigt;
    {
      Programm p(db);
      auto port = p.port();
      ASSERT_TRUE(port) << p.fehlerausgabe();
      for (int i = 0; i < 10; ++i) {
        Antwort a = kind(*port, "Kind " + std::to_string(i));
        ASSERT_EQ(a.status, 200);
        bestaetigt.push_back("Kind " + std::to_string(i));
        if (i == 0) ASSERT_EQ(seite(*port, a.daten["id"], "Eine Seite, die lang genug zum Lesen ist.").status, 200);
      }
      // a demo with a page of its own comes and goes
      ASSERT_EQ(rufen(*port, "POST", "/api/einstellungen/vorfuehrung", "{}").status, 200);
      Antwort demo_kind = kind(*port, "Demokind");
      ASSERT_EQ(demo_kind.status, 200);
      ASSERT_EQ(seite(*port, demo_kind.daten["id"], "Eine Seite in der Vorführung, lang genug.").status, 200);
      ASSERT_EQ(rufen(*port, "DELETE", "/api/einstellungen/vorfuehrung").status, 200);

      if (f.tun) {
        f.tun(db);
        // the next write is refused with the store's sentence, not lost
        Antwort a = kind(*port, "Danach");
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.daten, json({{"fehler", store::DATEI_ERSETZT_TEXT}}));
      } else {
        ASSERT_EQ(kind(*port, "Danach").status, 200);
        bestaetigt.push_back("Danach");
      }
      p.beenden(signal);
    }

    Programm wieder(db);
    auto port = wieder.port();
    ASSERT_TRUE(port) << wieder.fehlerausgabe();
    if (f.sicherung_am_pfad) EXPECT_TRUE(lesen(db) == backup) << "die Datei am Pfad ist nicht die Sicherung";
    Antwort liste = rufen(*port, "GET", "/api/kinder");
    ASSERT_EQ(liste.status, 200);
    std::vector<std::string> am_pfad;
    for (const auto& k : liste.daten) am_pfad.push_back(k["name"]);
    const int status = wieder.beenden();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << wieder.fehlerausgabe();

    EXPECT_EQ(kinder_in(db), am_pfad);
    switch (f.ort) {
      case Ort::pfad:
        EXPECT_EQ(am_pfad, bestaetigt);
        break;
      case Ort::verschoben:
        EXPECT_EQ(kinder_in(o.pfad() / "sicherung.db"), bestaetigt);
        EXPECT_TRUE(am_pfad.empty());
        break;
      case Ort::gerettet: {
        std::vector<fs::path> kopien;
        for (const auto& e : fs::directory_iterator(o.pfad()))
          if (e.path().filename().string().rfind("merkwerk.db.gerettet-", 0) == 0) kopien.push_back(e.path());
        ASSERT_EQ(kopien.size(), 1u);
        EXPECT_EQ(kinder_in(kopien[0]), bestaetigt);
        EXPECT_EQ(am_pfad, std::vector<std::string>{"Aus der Sicherung"});
        break;
      }
      case Ort::keiner:
        // a backup copied over the open file: what it holds, and nothing else
        EXPECT_EQ(am_pfad, std::vector<std::string>{"Aus der Sicherung"});
        break;
    }

    const auto danach = bestand(o.pfad(), {"merkwerk.db", "test.db"});
    for (const auto& [pfad, inhalt] : fremd) {
      auto it = danach.find(pfad);
      EXPECT_TRUE(it != danach.end() && it->second == inhalt) << pfad << " verändert oder weg";
    }
    // the program's own page file is where it keeps it
    const Ablage eigen = [&] {
      auto v = db::oeffnen(db);
      return ablage_bestimmen(*v, o.pfad(), db, false);
    }();
    if (f.ort == Ort::pfad) {
      std::size_t seiten = 0;
      for (const auto& e : fs::directory_iterator(eigen.quellen))
        if (e.path().extension() == ".txt") ++seiten;
      EXPECT_EQ(seiten, 1u) << eigen.quellen;
    }
    EXPECT_FALSE(fs::exists(eigen.vorfuehrung)) << eigen.vorfuehrung;

    if (familie) {
      // the family's program still serves, with its page and its connection file
      auto port_familie = familie->port();
      ASSERT_TRUE(port_familie);
      auto verbindung = json::parse(lesen(verbindungsdatei(o.pfad() / "merkwerk.db")), nullptr, false);
      EXPECT_EQ(verbindung["port"], *port_familie);
      Antwort k = rufen(*port_familie, "GET", "/api/kinder");
      ASSERT_EQ(k.status, 200);
      ASSERT_EQ(k.daten.size(), 1u);
      familie->beenden();
      EXPECT_EQ(kinder_in(o.pfad() / "merkwerk.db"), familie_soll);
      std::size_t seiten = 0;
      for (const auto& e : fs::directory_iterator(o.pfad() / "quellen"))
        if (e.path().extension() == ".txt") ++seiten;
      EXPECT_EQ(seiten, 1u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ende, Dateisystem, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return info.param == SIGKILL ? "Sigkill" : "Sigterm"; });

}  // namespace
