// The demo mode: switching, the sample content, the busy check, and that
// nothing of a demo reaches the real database file.
#include "vorfuehrung/vorfuehrung.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "basis/text.hpp"
#include "fake_dienst.hpp"
#include "familie.hpp"
#include "start/server.hpp"
#include "store/hilfen.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono;
namespace fs = std::filesystem;

// POST on this path starts a demo and DELETE ends it; both answer with the state that then holds.
const std::string VORFUEHRUNG = "/api/einstellungen/vorfuehrung";

// Reads in binary mode so that the comparison is exact. A file that does not exist yields an empty
// string, so a missing write-ahead log compares equal to an empty one.
std::string bytes(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

// Fixture for switching tests. The list and status helpers ask through the API and so see
// whichever database is live at that moment, while datei() reads the real folder from disk.
// Comparing the two views shows whether a demo stayed separate.
class Vorfuehrung : public familie::Familie {
 protected:
  // Lifts a pinned day again, so that it cannot carry over into the next test.
  void TearDown() override { heute_festlegen(std::nullopt); }

  // The database file and its write-ahead log, byte for byte.
  std::pair<std::string, std::string> datei() {
    // Both files are needed: with a write-ahead log a committed change stands in the log first and
    // reaches the main file only at a checkpoint. Looking at one of them alone could miss a write.
    return {bytes(ordner.pfad() / "merkwerk.db"), bytes(ordner.pfad() / "merkwerk.db-wal")};
  }
  std::vector<std::string> kinder_namen() {
    std::vector<std::string> namen;
    for (const auto& k : erwarten(200, "GET", "/api/kinder")) namen.push_back(k["name"]);
    return namen;
  }
  bool status_vorfuehrung() { return erwarten(200, "GET", "/api/status")["vorfuehrung"].get<bool>(); }
  // The default body asks for the sample content; an("{}") starts an empty demo. The body is
  // parsed here, so text that is not JSON has to be sent another way.
  void an(const std::string& koerper = R"({"beispiel":true})") {
    EXPECT_EQ(erwarten(200, "POST", VORFUEHRUNG, json::parse(koerper)), json({{"vorfuehrung", true}}));
  }
  // May also be called when no demo is running: the answer is the same.
  void aus() { EXPECT_EQ(erwarten(200, "DELETE", VORFUEHRUNG), json({{"vorfuehrung", false}})); }
  // Counts in calendar days through sys_days, so month and year ends roll over: 30 December 2026
  // plus 4 gives 3 January 2027.
  std::string in_tagen(int n) { return datum_text(Datum{sys_days(heute()) + days(n)}); }
};

TEST_F(Vorfuehrung, MitBeispielstoffZeigtJedeListeNurDieBeispieldatenUndDieDateiBleibtUnberuehrt) {
  // The real database gets children, an exam, a word and a page first. With an empty one, a list
  // that still read the real file during the demo would go unnoticed.
  auto ben = kind_neu({{"name", "Ben"}, {"schulstufe", 3}});
  kind_neu({{"name", "Ida"}, {"schulstufe", 7}, {"land", "DE"}});
  auto fach = erwarten(200, "GET", "/api/kinder/" + std::to_string(ben) + "/faecher")[0]["id"].get<std::int64_t>();
  erwarten(200, "POST", "/api/pruefungen", {{"kind_id", ben}, {"fach_id", fach}, {"datum", "1.3."}});
  erwarten(200, "POST", "/api/kinder/" + std::to_string(ben) + "/vokabeln", {{"fremd", "dog"}, {"deutsch", "Hund"}});
  quelle_neu(ben, fach, nullptr, "freigegeben");
  // Must come after the last write to the real file and before the demo starts, or the comparisons
  // below would report the test's own setup.
  const auto vorher = datei();

  an();
  EXPECT_TRUE(status_vorfuehrung());
  // The status keeps naming the real data folder while the demo runs.
  EXPECT_EQ(erwarten(200, "GET", "/api/status")["daten"], ordner.pfad().string());

  json kinder = erwarten(200, "GET", "/api/kinder");
  // Stops the test here on a wrong count, because the next step takes element 0.
  ASSERT_EQ(kinder.size(), 1u);
  const json& lena = kinder[0];
  // The id is taken from the answer itself and thus left open; the other fields must match
  // exactly, and an additional field would fail the comparison.
  EXPECT_EQ(lena, json({{"id", lena["id"]}, {"name", "Lena"}, {"schulstufe", 6}, {"land", "AT"},
                        {"region", "AT-WI"}, {"thema", "beere"}, {"farbe", "#c2366f"}, {"modus", "auto"}}));
  const std::string k = "/api/kinder/" + lena["id"].dump();

  std::vector<std::string> faecher;
  for (const auto& f : erwarten(200, "GET", k + "/faecher")) faecher.push_back(f["name"]);
  // Only asks that these five are present; the child may have further subjects.
  for (const char* n : {"Biologie", "Englisch", "Geschichte", "Mathematik", "Deutsch"})
    EXPECT_NE(std::find(faecher.begin(), faecher.end(), n), faecher.end()) << n;

  json pruefungen = erwarten(200, "GET", k + "/pruefungen");
  json erwartet = json::array();
  // One expected exam; tage is the distance from today, turned into a date by in_tagen().
  struct P {
    const char* fach;
    const char* art;
    int tage;
    json themen;
  };
  // Listed by rising date (4, 9, 11 and 37 days ahead), which is the order the answer is compared
  // in.
  for (const P& p : {P{"Biologie", "Test", 4, {"Zellteilung (Mitose)", "DNA und Gene", "Mendel'sche Regeln"}},
                     P{"Englisch", "Schularbeit", 9, {"Unit 4: Crime and justice", "Past perfect", "Reported speech"}},
                     P{"Geschichte", "Wiederholung", 11, {"Ursachen des Ersten Weltkriegs", "Kriegsverlauf 1914–1918"}},
                     P{"Mathematik", "Schularbeit", 37, {"Satz des Pythagoras", "Lineare Gleichungen"}}})
    erwartet.push_back({{"fach", p.fach}, {"art", p.art}, {"datum", in_tagen(p.tage)}, {"themen", p.themen},
                        {"notiz", "Beispiel"}});
  ASSERT_EQ(pruefungen.size(), 4u);
  // Compares field by field, so that ids and other additional fields do not matter and a failure
  // names the exam and the field.
  for (std::size_t i = 0; i < 4; ++i) {
    for (const char* feld : {"fach", "art", "datum", "themen", "notiz"})
      EXPECT_EQ(pruefungen[i][feld], erwartet[i][feld]) << i << " " << feld;
  }

  // Pages and their units, as the live connection holds them.
  json seiten = sql(
      "SELECT q.titel, q.status, q.dateiname, q.datei, q.seitentyp, q.ocr_sicherheit, q.ki AS ki_json, f.name AS fach, "
      "(SELECT f2.name FROM pruefungen p JOIN faecher f2 ON f2.id=p.fach_id WHERE p.id=q.pruefung_id) AS pruefung, "
      "(SELECT count(*) FROM einheiten e WHERE e.quelle_id=q.id AND e.freigegeben=1) AS einheiten "
      "FROM quellen q JOIN faecher f ON f.id=q.fach_id ORDER BY q.id");
  json titel = json::array(), einheiten = json::array();
  for (auto& s : seiten) {
    titel.push_back(s["titel"]);
    einheiten.push_back(s["einheiten"]);
    EXPECT_EQ(s["status"], "freigegeben");
    EXPECT_EQ(s["dateiname"], "beispiel.txt");
    EXPECT_EQ(s["datei"], nullptr);
    EXPECT_EQ(s["seitentyp"], "merkstoff");
    EXPECT_EQ(s["ocr_sicherheit"], 0.97);
    // The query's alias ki_json arrives here as "ki", already parsed, which is why it can be
    // compared with an object instead of a text.
    EXPECT_EQ(s["ki"], json({{"aufgaben", json::array()}, {"themen", json::array()}, {"unsicher", json::array()}}));
    // Each page hangs on the exam of its own subject. The German page has no exam, so the subquery
    // finds no row and gives null.
    EXPECT_EQ(s["pruefung"], s["fach"] == "Deutsch" ? json(nullptr) : s["fach"]);
  }
  EXPECT_EQ(titel, json({"Beispiel: Genetik – Grundbegriffe", "Beispiel: Unit 4 – Crime and justice",
                         "Beispiel: Der Erste Weltkrieg", "Beispiel: Satz des Pythagoras", "Beispiel: Kommasetzung"}));
  // Units per page in the order of the pages; they add up to the 22 checked next. That second
  // count does not go through the pages, so a unit without a page would show there.
  EXPECT_EQ(einheiten, json({6, 5, 4, 4, 3}));
  EXPECT_EQ(zahl("SELECT count(*) FROM einheiten WHERE freigegeben=1"), 22);

  json vokabeln = erwarten(200, "GET", k + "/vokabeln");
  // Of the 12 words, three are due only later (in 1, 4 and 12 days), which leaves 9 due today. The
  // spelling cards are counted apart and are not part of the 12.
  EXPECT_EQ(vokabeln["zahlen"], json({{"faellig", 9}, {"gesamt", 12}, {"sicher", 1}}));
  EXPECT_EQ(erwarten(200, "GET", k + "/vokabeln?art=rechtschreibung")["zahlen"],
            json({{"faellig", 8}, {"gesamt", 8}, {"sicher", 0}}));
  EXPECT_EQ(erwarten(200, "GET", k + "/uebungen"), json::array());  // the sample has no exercises

  json uebersicht = erwarten(200, "GET", k + "/uebersicht");
  EXPECT_EQ(uebersicht["kind"]["name"], "Lena");
  EXPECT_EQ(uebersicht["pruefungen"].size(), 4u);
  EXPECT_EQ(uebersicht["offen"], 0);
  EXPECT_EQ(uebersicht["uebungen"], json::array());
  EXPECT_EQ(uebersicht["vokabeln"], json({{"faellig", 9}, {"gesamt", 12}, {"sicher", 1}}));
  // Stays null if the subject is missing; the two checks after the loop then fail instead of
  // reading a wrong entry.
  json biologie;
  for (const auto& f : uebersicht["faecher"])
    if (f["name"] == "Biologie") biologie = f;
  EXPECT_EQ(biologie["einheiten"], 6);
  EXPECT_EQ(biologie["seiten"], 1);

  // The real file knows nothing of it.
  EXPECT_TRUE(datei() == vorher);
  // Texts stand in the database file as plain bytes, so names can be searched for directly.
  // Finding "Ida" is the counter-check: it proves that the search would have found "Lena" had she
  // been written.
  auto [db_bytes, wal_bytes] = datei();
  EXPECT_EQ((db_bytes + wal_bytes).find("Lena"), std::string::npos);
  EXPECT_NE((db_bytes + wal_bytes).find("Ida"), std::string::npos);

  // Ending the demo must not write to the real file either, hence the second comparison. The
  // counts after it run on the real database again and find the one exam, word and page from the
  // setup.
  aus();
  EXPECT_TRUE(datei() == vorher);
  EXPECT_EQ(kinder_namen(), (std::vector<std::string>{"Ben", "Ida"}));
  EXPECT_EQ(zahl("SELECT count(*) FROM pruefungen"), 1);
  EXPECT_EQ(zahl("SELECT count(*) FROM vokabeln"), 1);
  EXPECT_EQ(zahl("SELECT count(*) FROM quellen"), 1);
  EXPECT_FALSE(status_vorfuehrung());
}

TEST_F(Vorfuehrung, OhneBeispielstoffNurKopierteEinstellungenGeraeteUndZugaenge) {
  kind_neu({{"name", "Ben"}, {"schulstufe", 3}});
  // Written by SQL rather than through the API, so that the column values are known exactly,
  // including the NULL in zuletzt.
  schreiben("INSERT INTO einstellungen(schluessel,wert) VALUES('pin','salz$hash'),('update_auto','1')");
  schreiben("INSERT INTO geraete(id,name,token_hash,erstellt,zuletzt) VALUES(7,'Tablet','abc','2026-01-01T00:00:00',NULL)");
  schreiben("INSERT INTO zugaenge(id,name,art,hash,kennung,rechte,heimnetz,erstellt,zuletzt,ablauf) "
            "VALUES(4,'Claude','claude','h4','qmk_ab','[\"lesen\"]',1,'2026-01-01T00:00:00',NULL,'2027-01-01')");
  // Folds three tables into one row, so that a single comparison covers them. The coalesce is
  // needed: joining NULL with || makes the whole text NULL, and group_concat would then silently
  // leave out that row.
  const std::string kopiert =
      "SELECT (SELECT group_concat(schluessel||'='||wert) FROM einstellungen) AS e,"
      " (SELECT group_concat(id||name||token_hash||erstellt||coalesce(zuletzt,'-')) FROM geraete) AS g,"
      " (SELECT group_concat(id||name||art||hash||kennung||rechte||heimnetz||erstellt||coalesce(zuletzt,'-')||ablauf)"
      " FROM zugaenge) AS z";
  const json echt = sql(kopiert);

  // None of these bodies holds the boolean true under "beispiel", so each starts an empty demo. An
  // empty, broken or wrongly typed body is not an error: the answer stays 200.
  const struct {
    const char* name;
    std::string koerper;
    std::string typ;
  } faelle[] = {{"leer", "", ""},
                {"kein JSON", "kaputt", ""},
                {"beispiel als Text", R"({"beispiel":"ja"})", "application/json"},
                {"beispiel als Zahl", R"({"beispiel":1})", "application/json"},
                {"eine Liste", "[true]", "application/json"}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // Goes to the router directly, because an() could not send a body that is not JSON, nor choose
    // the content type.
    http::Antwort a = r.behandeln(testhilfe::anfrage("POST", VORFUEHRUNG, f.koerper, f.typ));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.inhalt, R"({"vorfuehrung":true})");
    EXPECT_EQ(erwarten(200, "GET", "/api/kinder"), json::array());
    // The demo starts with the same settings, devices and accesses as the real database, though
    // without its children.
    EXPECT_EQ(sql(kopiert), echt);
    // Settings changed during the demo are forgotten with it.
    schreiben("UPDATE einstellungen SET wert='0' WHERE schluessel='update_auto'");
    // Together with the changed setting this makes the demo differ from the real rows; the
    // comparison after the end shows that neither change came through.
    schreiben("DELETE FROM geraete");
    // A second start keeps the demo as it is.
    an();
    // The second start asked for the sample content, yet the list stays empty: a running demo is
    // neither restarted nor filled.
    EXPECT_EQ(erwarten(200, "GET", "/api/kinder"), json::array());
    aus();
    // Ending twice is allowed; the second call finds no demo and changes nothing.
    aus();
    EXPECT_EQ(sql(kopiert), echt);
    EXPECT_EQ(kinder_namen(), std::vector<std::string>{"Ben"});
  }
}

TEST_F(Vorfuehrung, SeiteInArbeitSperrtDasUmschalten) {
  auto ben = kind_neu({{"name", "Ben"}, {"schulstufe", 3}});
  const json beschaeftigt = {{"fehler", vorfuehrung::BESCHAEFTIGT}};
  for (const char* status : {"erkennen", "strukturieren"}) {
    // A page in one of these two states counts as work in progress and blocks the switch.
    auto q = quelle_neu(ben, nullptr, nullptr, status);
    EXPECT_EQ(erwarten(400, "POST", VORFUEHRUNG, json::object()), beschaeftigt) << status;
    EXPECT_FALSE(status_vorfuehrung());
    // Takes the page out of work. Without this, the next round would be blocked by the old page
    // and prove nothing about its own status, and the start after the loop would be refused.
    schreiben("UPDATE quellen SET status='fehler' WHERE id=?", {q});
  }
  an("{}");
  auto lena = kind_neu({{"name", "Lena"}, {"schulstufe", 6}});
  // The same check applies in the other direction, now on the demo's own pages: the refused end
  // leaves the demo and its child in place.
  auto q = quelle_neu(lena, nullptr, nullptr, "strukturieren");
  EXPECT_EQ(erwarten(400, "DELETE", VORFUEHRUNG), beschaeftigt);
  EXPECT_TRUE(status_vorfuehrung());
  EXPECT_EQ(kinder_namen(), std::vector<std::string>{"Lena"});
  schreiben("UPDATE quellen SET status='zur_freigabe' WHERE id=?", {q});
  aus();
  EXPECT_EQ(kinder_namen(), std::vector<std::string>{"Ben"});
}

// A request that began during the demo and writes after it ended must not
// reach the real file; its page files stay in the demo's folder.
TEST_F(Vorfuehrung, ArbeitAusDerBeendetenVorfuehrungErreichtDieDateiNicht) {
  kind_neu({{"name", "Ben"}, {"schulstufe", 3}});
  const auto vorher = datei();
  // begonnen tells the test that the handler is inside; weiter lets the handler go on. Together
  // they force the switch to fall between its two database accesses.
  std::promise<void> begonnen, weiter;
  auto weiter_f = weiter.get_future();
  // Set in the handler's thread and read only after the future's get(), which orders the two
  // accesses.
  fs::path ordner_danach;
  http::Routen zweimal(z);
  zweimal.post("/zweimal", [&](const Zustand& zz, const http::Anfrage&) {
    // A first access while the demo is still running, which succeeds; the same request fails on
    // its second one.
    mit(zz, [](db::Verbindung& v) { return store::zeilen(v, "SELECT id FROM kinder"); });
    begonnen.set_value();
    // Waits outside mit(). Switching waits for whoever holds the database, so waiting inside would
    // block aus() and with it the release of this handler.
    weiter_f.wait();
    ordner_danach = quellen_ordner(zz);
    // This access throws because the demo has ended, so the 204 below is not reached and the
    // router answers 400 with the text for an ended demo.
    mit(zz, [](db::Verbindung& v) {
      store::ausfuehren(v, "INSERT INTO kinder(uid,name,erstellt) VALUES('spaet','Spät','2026-01-01T00:00:00')");
    });
    return http::leer(204);
  });

  an();
  // launch::async is required: a deferred call would start only at get(), and the wait for
  // begonnen would never return.
  auto spaet = std::async(std::launch::async, [&] { return zweimal.behandeln(testhilfe::anfrage("POST", "/zweimal")); });
  begonnen.get_future().wait();
  aus();
  weiter.set_value();
  http::Antwort a = spaet.get();
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(testhilfe::daten(a), json({{"fehler", store::VORFUEHRUNG_BEENDET_TEXT}}));
  // Asked for after the end, yet still the demo's folder: the path follows the state the request
  // began with, not the current one.
  EXPECT_EQ(ordner_danach, ordner.pfad() / "Vorfuehrung" / "quellen");
  EXPECT_EQ(kinder_namen(), std::vector<std::string>{"Ben"});
  EXPECT_TRUE(datei() == vorher);

  // A request that began before the demo writes into the real file, also
  // when the demo has started meanwhile; its files go to the real folder.
  std::promise<void> begonnen2, weiter2;
  // A promise can be fulfilled only once, so the second half needs a new pair.
  auto weiter2_f = weiter2.get_future();
  http::Routen vorher_begonnen(z);
  vorher_begonnen.post("/frueh", [&](const Zustand& zz, const http::Anfrage&) {
    // Signals before any database access. The request still belongs to the real file, so this is
    // settled when handling begins and not at the first use of the database.
    begonnen2.set_value();
    weiter2_f.wait();
    ordner_danach = quellen_ordner(zz);
    mit(zz, [](db::Verbindung& v) {
      store::ausfuehren(v, "INSERT INTO kinder(uid,name,erstellt) VALUES('frueh','Früh','2026-01-01T00:00:00')");
    });
    return http::leer(204);
  });
  auto frueh = std::async(std::launch::async,
                          [&] { return vorher_begonnen.behandeln(testhilfe::anfrage("POST", "/frueh")); });
  begonnen2.get_future().wait();
  an("{}");
  weiter2.set_value();
  EXPECT_EQ(frueh.get().status, 204);
  EXPECT_EQ(ordner_danach, ordner.pfad() / "quellen");
  // The live database is the empty demo, so the late child is not visible here; it appears once
  // the demo has ended.
  EXPECT_EQ(kinder_namen(), std::vector<std::string>{});
  aus();
  EXPECT_EQ(kinder_namen(), (std::vector<std::string>{"Ben", "Früh"}));
}

// Work that waits for a slow AI while the demo is switched keeps the
// database it began on: a connection test begun on the real file records
// its usage there, one begun in a demo that has ended records nothing.
class VorfuehrungMitKi : public Vorfuehrung {
 protected:
  static constexpr const char* RELAIS = "/api/mw-ki.php";
  // The order of these members matters: the environment entries below use home and ki in their
  // initialisers, so both must be declared before them.
  testhilfe::Ordner home;
  testhilfe::FakeDienst ki;
  testhilfe::Umgebung u_home{"HOME", home.pfad().string()};
  testhilfe::Umgebung u_bund{"MW_OHNE_SCHLUESSELBUND", "1"};
  testhilfe::Umgebung u_dienst{"MW_DIENST_URL", ki.url(RELAIS)};

  // Starts the connection test; returns once the AI has its request (it
  // answers two seconds later).
  std::future<http::Antwort> testen_bis_die_ki_rechnet() {
    // The answer must be queued before the request is sent. Its delay of 2000 ms is the time in
    // which the tests switch the demo.
    ki.naechste(RELAIS, {200, testhilfe::FakeDienst::erfolg(RELAIS, R"({"ok":true})"), "application/json", 2000});
    // Taken before the thread starts; afterwards the new request might already be included, and
    // the loop below would wait for another one.
    const std::size_t vorher = ki.anfragen().size();
    auto antwort = std::async(std::launch::async, [&] {
      return r.behandeln(testhilfe::anfrage("POST", "/api/einstellungen/ki/testen", "", ""));
    });
    while (ki.anfragen().size() == vorher) std::this_thread::sleep_for(milliseconds(5));
    return antwort;
  }
  // Counts in whichever database is live, so the same call before and after a switch looks at
  // different files.
  std::int64_t verbrauch() { return zahl("SELECT count(*) FROM ki_verbrauch"); }
};

TEST_F(VorfuehrungMitKi, AufDerDateiBegonnenLandetInDerDatei) {
  auto laufend = testen_bis_die_ki_rechnet();
  // Switches while the AI is still computing. This works because the waiting request does not hold
  // the database.
  an("{}");
  http::Antwort a = laufend.get();
  EXPECT_EQ(a.status, 200) << a.inhalt;
  EXPECT_EQ(testhilfe::daten(a)["ok"], true);
  EXPECT_EQ(verbrauch(), 0);  // the demo's database
  aus();
  // The row was written to the real file during the demo and becomes visible with its end.
  EXPECT_EQ(verbrauch(), 1);
}

TEST_F(VorfuehrungMitKi, InDerVorfuehrungBegonnenLandetNirgends) {
  an("{}");
  auto laufend = testen_bis_die_ki_rechnet();
  aus();
  http::Antwort a = laufend.get();
  EXPECT_EQ(a.status, 200) << a.inhalt;  // a lost usage row never costs the answer
  // The first count looks at the real file, the second at a new demo: the lost row turns up in
  // neither, and a new demo takes over nothing from the one before.
  EXPECT_EQ(verbrauch(), 0);
  an("{}");
  EXPECT_EQ(verbrauch(), 0);
  aus();
}

// Switching waits for a request that holds the database.
TEST_F(Vorfuehrung, UmschaltenWartetAufDieDatenbank) {
  // Set as the holder's last step inside mit(). If a switch returned without waiting, it would
  // still be false at the check. Atomic, because two threads use it.
  std::atomic<bool> frei{false};
  std::promise<void> drin;
  std::thread halter([&] {
    mit(z, [&](db::Verbindung&) {
      drin.set_value();
      std::this_thread::sleep_for(milliseconds(300));
      frei = true;
    });
  });
  // Makes sure the holder has the database before the switch begins; otherwise the switch could
  // win the race and the check would fail without cause.
  drin.get_future().wait();
  an("{}");
  EXPECT_TRUE(frei.load());
  halter.join();

  // Reset before the second thread starts, or the value from the first half would let the check
  // for aus() pass without any waiting.
  frei = false;
  std::promise<void> drin2;
  std::thread halter2([&] {
    mit(z, [&](db::Verbindung&) {
      drin2.set_value();
      std::this_thread::sleep_for(milliseconds(300));
      frei = true;
    });
  });
  drin2.get_future().wait();
  aus();
  EXPECT_TRUE(frei.load());
  halter2.join();
}

TEST_F(Vorfuehrung, SeitenOrdnerDerVorfuehrungVerschwindet) {
  const fs::path demo = ordner.pfad() / "Vorfuehrung" / "quellen";
  // jetzt() is asked anew each time, because the folder depends on the state at that moment.
  EXPECT_EQ(quellen_ordner(jetzt()), ordner.pfad() / "quellen");
  an("{}");
  EXPECT_EQ(quellen_ordner(jetzt()), demo);
  // quellen_ordner() names the path, this call creates it; the file written next needs the folder
  // to exist.
  EXPECT_EQ(quellen_ordner_anlegen(jetzt()), demo);  // as the intake makes it
  std::ofstream(demo / "seite.jpg") << "x";
  aus();
  EXPECT_FALSE(fs::exists(ordner.pfad() / "Vorfuehrung"));

  // Left over by a demo that ran when the program ended: gone at the next
  // start of its database, and only then.
  testhilfe::Ordner zwei;
  // Recreates the remains of an aborted demo without running one: the state has no database, since
  // it is only needed to create the folder. The session number set below makes it count as a
  // demo's.
  Zustand z_demo = zustand_bauen(nullptr, zwei.pfad(), std::nullopt, "0", nullptr);
  z_demo.sitzung = 1;
  const fs::path rest = quellen_ordner_anlegen(z_demo);
  std::ofstream(rest / "alt.jpg") << "x";
  // Stands for a program start on the given database file. beendet is set before the router goes
  // out of scope, signalling the end to whatever shares that state.
  auto starten = [&](const fs::path& datei) {
    RouterMit rm = router_mit(db::oeffnen(datei), datei.parent_path(), std::nullopt, "0", nullptr);
    rm.zustand.beendet->store(true);
  };
  // A database of another name in the same folder must leave the remains alone. This has to come
  // first, as the start with merkwerk.db removes them.
  starten(zwei.pfad() / "zwei.db");
  EXPECT_TRUE(fs::exists(rest / "alt.jpg"));
  starten(zwei.pfad() / "merkwerk.db");
  EXPECT_FALSE(fs::exists(zwei.pfad() / "Vorfuehrung"));

  // A folder of that name the program did not make stays, whatever it holds.
  testhilfe::Ordner drei;
  // Created directly instead of through quellen_ordner_anlegen(), so it has the same path as a
  // demo folder but was not made by the program.
  fs::create_directories(drei.pfad() / "Vorfuehrung" / "quellen");
  std::ofstream(drei.pfad() / "Vorfuehrung" / "quellen" / "eigenes.jpg") << "x";
  starten(drei.pfad() / "merkwerk.db");
  EXPECT_TRUE(fs::exists(drei.pfad() / "Vorfuehrung" / "quellen" / "eigenes.jpg"));
}

// Fixture for the sample content alone: it is written straight into a database in memory, without
// router, switching or files.
class Beispielstoff : public ::testing::Test {
 protected:
  std::unique_ptr<db::Verbindung> v = db::im_speicher();
  void TearDown() override { heute_festlegen(std::nullopt); }
  json sql(const std::string& s) { return store::zeilen(*v, s); }
};

TEST_F(Beispielstoff, DatenZaehlenAbHeuteUeberMonatsUndJahresgrenzen) {
  // Close to the end of the year, so that the distances cross it: 4, 9 and 11 days lead to 3, 8
  // and 10 January, 37 days to 5 February.
  heute_festlegen(Datum{year{2026}, month{12}, day{30}});
  vorfuehrung::beispielstoff(*v);
  EXPECT_EQ(sql("SELECT datum FROM pruefungen ORDER BY id"),
            json::parse(R"([{"datum":"2027-01-03"},{"datum":"2027-01-08"},{"datum":"2027-01-10"},{"datum":"2027-02-05"}])"));
  json karten = sql("SELECT fremd, faellig, stufe, quelle, hinweis FROM vokabeln WHERE art='vokabel' ORDER BY id");
  ASSERT_EQ(karten.size(), 12u);
  for (const auto& k : karten) {
    std::string f = k["fremd"];
    // Three words lie ahead by 4, 12 and 1 days; the rest are due on the pinned day itself.
    std::string faellig = f == "guilty" ? "2027-01-03" : f == "prison" ? "2027-01-11" : f == "court" ? "2026-12-31" : "2026-12-30";
    EXPECT_EQ(k["faellig"], faellig) << f;
  }
  // A word that came from a mistake carries the wrong spelling in its hint and starts at level 0.
  EXPECT_EQ(karten[7], json({{"fremd", "thief"}, {"faellig", "2026-12-30"}, {"stufe", 0}, {"quelle", "fehler"},
                             {"hinweis", "Geschrieben: theif"}}));
  EXPECT_EQ(sql("SELECT count(*) AS n FROM vokabeln WHERE art='rechtschreibung' AND stufe=0 AND faellig='2026-12-30'")[0]["n"], 8);
  // For a spelling card the hint also names the subject before the wrong spelling.
  EXPECT_EQ(sql("SELECT hinweis FROM vokabeln WHERE fremd='Hypotenuse'")[0]["hinweis"],
            "Mathematik · Geschrieben: Hypothenuse");
}

TEST_F(Beispielstoff, EinheitenMitBelegUndWortlaut) {
  vorfuehrung::beispielstoff(*v);
  json einheiten = sql("SELECT quelle_id, titel, inhalt, beleg, beleg_gefunden, freigegeben, sortierung FROM einheiten ORDER BY id");
  ASSERT_EQ(einheiten.size(), 22u);
  std::int64_t quelle = 0, erwartet = 0;
  for (const auto& e : einheiten) {
    std::string inhalt = e["inhalt"], beleg = e["beleg"];
    // The evidence is the beginning of the unit's own text, cut to 60 characters. The limit counts
    // characters and not bytes, as umlauts and quotation marks take several bytes in UTF-8.
    EXPECT_EQ(beleg, text::anfang(inhalt, 60));
    EXPECT_LE(text::zeichen(beleg), 60u);
    // rfind with start position 0 can only match at the very beginning, so this is a test for a
    // prefix.
    EXPECT_EQ(inhalt.rfind(beleg, 0), 0u);
    // Units of a page follow one another by id, so a new page id restarts the expected position: 0
    // to 5 for the first page with its six units, then 0 to 4 for the second.
    if (e["quelle_id"] != quelle) quelle = e["quelle_id"], erwartet = 0;
    EXPECT_EQ(e["sortierung"], erwartet++);
    EXPECT_EQ(e["freigegeben"], 1);
    EXPECT_EQ(e["beleg_gefunden"], 1);
  }
  // Finds a text by its title; an unknown title gives an empty string, so the comparison fails
  // instead of the test breaking off.
  auto inhalt = [&](const char* titel) {
    for (const auto& e : einheiten)
      if (e["titel"] == titel) return e["inhalt"].get<std::string>();
    return std::string();
  };
  EXPECT_EQ(inhalt("Reported speech"),
            "In der indirekten Rede rückt die Zeit einen Schritt zurück: \"I am tired\" → She said (that) she was tired.");
  EXPECT_EQ(inhalt("Reported speech: Fragen"),
            "\"Where do you live?\" → He asked me where I lived. Die Wortstellung ist wie im Aussagesatz.");
  EXPECT_EQ(inhalt("das oder dass"),
            "\u201edass\u201c ist eine Konjunktion und leitet einen Nebensatz ein. \u201edas\u201c ist Artikel oder "
            "Pronomen und lässt sich durch \u201edieses\u201c oder \u201ewelches\u201c ersetzen.");
  // The escape is the true minus sign, not a hyphen; the wording is compared byte by byte. The sum
  // holds: 169 less 25 is 144, whose root is 12.
  EXPECT_EQ(inhalt("Kathete berechnen"), "c = 13 cm, a = 5 cm: b² = 169 \u2212 25 = 144, also b = 12 cm.");
  // A text of at most 60 characters is its own evidence.
  EXPECT_EQ(sql("SELECT beleg FROM einheiten WHERE titel='witness'")[0]["beleg"], "Zeuge, Zeugin");
}

// A failure after the child rolls back everything but the child.
TEST_F(Beispielstoff, FehlerLaesstNurDasKind) {
  // The trigger makes the first insert of a unit fail, which breaks the filling off in the middle.
  store::ausfuehren(*v, "CREATE TRIGGER nein BEFORE INSERT ON einheiten BEGIN SELECT RAISE(ABORT,'nein'); END");
  EXPECT_THROW(vorfuehrung::beispielstoff(*v), store::Fehler);
  EXPECT_EQ(sql("SELECT name FROM kinder"), json::parse(R"([{"name":"Lena"}])"));
  // The subjects belong to the child and stay with it; the tables checked next must be empty.
  EXPECT_GT(sql("SELECT count(*) AS n FROM faecher")[0]["n"], 4);
  for (const char* t : {"pruefungen", "quellen", "einheiten", "vokabeln"})
    EXPECT_EQ(sql(std::string("SELECT count(*) AS n FROM ") + t)[0]["n"], 0) << t;
}

}  // namespace
