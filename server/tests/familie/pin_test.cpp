#include "familie/pin.hpp"

#include <atomic>
#include <future>
#include <regex>
#include <thread>
#include <tuple>
#include <vector>

#include "familie.hpp"

namespace {

using json = nlohmann::json;
using Uhr = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

const char* const ZU_VIELE = "Gerade werden zu viele Codes geprüft. Bitte kurz warten.";

ms seit(Uhr::time_point t) { return std::chrono::duration_cast<ms>(Uhr::now() - t); }

TEST(PinHash, FormatUndVergleich) {
  EXPECT_EQ(store::pin_hash("0123456789abcdef", "1234"),
            "c9f29cbedcc0104cfa8a7755f2bebdb620997d0cb56ddd228f30318c001f4b4a");
  std::string gespeichert =
      "0123456789abcdef$c9f29cbedcc0104cfa8a7755f2bebdb620997d0cb56ddd228f30318c001f4b4a";
  EXPECT_TRUE(store::pin_passt(gespeichert, "1234"));
  EXPECT_FALSE(store::pin_passt(gespeichert, "1235"));
  EXPECT_FALSE(store::pin_passt(gespeichert, " 1234"));
  EXPECT_FALSE(store::pin_passt(gespeichert.substr(0, 70), "1234"));
  EXPECT_FALSE(store::pin_passt(gespeichert + "0", "1234"));
  EXPECT_FALSE(store::pin_passt("c9f29cbedcc0104cfa8a7755f2bebdb620997d0cb56ddd228f30318c001f4b4a", "1234"));
  EXPECT_FALSE(store::pin_passt("", ""));
}

TEST(Drossel, HoechstensAchtWartendeDarueberSofortVoll) {
  store::Drossel d(ms(1), ms(1));
  std::promise<void> frei;
  std::shared_future<void> freigabe = frei.get_future().share();
  std::atomic<int> verglichen{0};
  std::atomic<bool> erster_laeuft{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    d.pruefen([&]() -> std::optional<bool> {
      erster_laeuft = true;
      freigabe.wait();
      return false;
    });
  });
  // the others only once the first holds its turn
  while (!erster_laeuft) std::this_thread::sleep_for(ms(1));
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      d.pruefen([&]() -> std::optional<bool> {
        ++verglichen;
        return false;
      });
    });
  auto ende = Uhr::now() + std::chrono::seconds(5);
  while (d.belegt() < 9 && Uhr::now() < ende) std::this_thread::sleep_for(ms(1));
  EXPECT_EQ(d.belegt(), 9u);
  // The tenth is refused without waiting for a turn: the turns ahead of it
  // are held until the release below, so a call that waited would still be
  // waiting after two seconds, however busy the machine.
  std::atomic<bool> aufgerufen{false};
  auto zehnter = std::async(std::launch::async, [&] {
    return d.pruefen([&]() -> std::optional<bool> {
      aufgerufen = true;
      return true;
    });
  });
  EXPECT_EQ(zehnter.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  frei.set_value();
  EXPECT_THROW(zehnter.get(), store::Drossel::Voll);
  EXPECT_FALSE(aufgerufen);
  for (auto& th : threads) th.join();
  EXPECT_EQ(verglichen, 8);
  EXPECT_EQ(d.fehlschlaege(), 9u);  // the refused one did not count
  EXPECT_EQ(d.belegt(), 0u);
}

TEST(Drossel, WartezeitWaechstMitFehlschlaegenBisZurGrenze) {
  store::Drossel d(ms(10), ms(15));
  auto falsch = []() -> std::optional<bool> { return false; };
  auto t = Uhr::now();
  EXPECT_EQ(d.pruefen(falsch), false);
  EXPECT_GE(seit(t), ms(10));
  t = Uhr::now();
  EXPECT_EQ(d.pruefen(falsch), false);
  EXPECT_GE(seit(t), ms(15));
  for (int i = 0; i < 18; ++i) d.pruefen(falsch);
  EXPECT_EQ(d.fehlschlaege(), 20u);
  t = Uhr::now();
  d.pruefen(falsch);
  EXPECT_LT(seit(t), ms(150));  // 210 ms without the upper limit
  // nothing compared and failures of the check itself leave the count alone
  EXPECT_EQ(d.pruefen([]() -> std::optional<bool> { return std::nullopt; }), std::nullopt);
  EXPECT_THROW(d.pruefen([]() -> std::optional<bool> { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(d.fehlschlaege(), 21u);
  EXPECT_EQ(d.pruefen([]() -> std::optional<bool> { return true; }), true);
  EXPECT_EQ(d.fehlschlaege(), 0u);
}

class PinTest : public familie::Familie {
 protected:
  void SetUp() override { store::pin_drossel().einstellen(ms(2), ms(20)); }
  void TearDown() override { store::pin_drossel().einstellen(ms(400), ms(5000)); }
  json pruefen(const std::string& koerper) {
    return erwarten(200, "POST", "/api/pin/pruefen", json::parse(koerper));
  }
  http::Antwort setzen(const std::string& koerper) { return rufen("PUT", "/api/einstellungen/pin", koerper); }
  std::optional<std::string> gespeichert() {
    return mit(z, [](db::Verbindung& v) { return store::einstellung(v, "pin"); });
  }
};

TEST_F(PinTest, SetzenPruefenAendernEntfernen) {
  const json OK = {{"ok", true}}, NEIN = {{"ok", false}};
  const char* ALT = "Der bisherige Code stimmt nicht.";
  const char* ZIFFERN = "Der Code hat genau 4 Ziffern.";
  EXPECT_EQ(pruefen(R"({"pin":""})"), OK);
  for (const char* falsch : {"12a4", "123", "12345", "\u0661\u0662\u0663\u0664", "１２３４"})
    fehler(400, ZIFFERN, "PUT", "/api/einstellungen/pin", {{"pin", falsch}, {"alt", nullptr}});
  EXPECT_FALSE(gespeichert());

  EXPECT_EQ(setzen(R"({"pin":" 1234 ","alt":null})").inhalt, R"({"pin":true})");
  std::string wert = gespeichert().value_or("");
  ASSERT_TRUE(std::regex_match(wert, std::regex("^[0-9a-f]{16}\\$[0-9a-f]{64}$"))) << wert;
  EXPECT_EQ(wert.substr(17), store::pin_hash(wert.substr(0, 16), "1234"));
  EXPECT_EQ(pruefen(R"({"pin":" 1234 "})"), OK);
  EXPECT_EQ(pruefen(R"({"pin":"1235"})"), NEIN);
  EXPECT_EQ(pruefen(R"({"pin":""})"), NEIN);

  // a wrong current code is reported before the new code is looked at
  for (const char* koerper :
       {R"({"pin":"5678","alt":" 1234"})", R"({"pin":"x","alt":"9999"})", R"({"pin":"5678"})",
        R"({"pin":"5678","alt":null})", R"({"pin":"","alt":"12345"})"})
    fehler(400, ALT, "PUT", "/api/einstellungen/pin", json::parse(koerper));
  EXPECT_EQ(gespeichert(), wert);
  fehler(400, ZIFFERN, "PUT", "/api/einstellungen/pin", {{"pin", "x"}, {"alt", "1234"}});

  // the same code again: a new salt, still accepted
  EXPECT_EQ(setzen(R"({"pin":"1234","alt":"1234"})").status, 200);
  EXPECT_NE(gespeichert(), wert);
  EXPECT_EQ(pruefen(R"({"pin":"1234"})"), OK);

  EXPECT_EQ(setzen(R"({"pin":"  ","alt":"1234"})").inhalt, R"({"pin":false})");
  EXPECT_FALSE(gespeichert());
  EXPECT_EQ(pruefen(R"({"pin":"0000"})"), OK);

  // a stored value without "$" matches nothing and cannot be changed
  schreiben("INSERT INTO einstellungen(schluessel,wert) VALUES('pin','kaputt')");
  EXPECT_EQ(pruefen(R"({"pin":"kaputt"})"), NEIN);
  fehler(400, ALT, "PUT", "/api/einstellungen/pin", {{"pin", ""}, {"alt", "kaputt"}});
}

TEST_F(PinTest, KoerperMitFalschenTypen) {
  struct Fall {
    const char* methode;
    const char* pfad;
    const char* koerper;
  } faelle[] = {
      {"POST", "/api/pin/pruefen", R"({"pin":1234})"},
      {"POST", "/api/pin/pruefen", R"({})"},
      {"POST", "/api/pin/pruefen", R"({"pin":null})"},
      {"POST", "/api/pin/pruefen", R"("1234")"},
      {"PUT", "/api/einstellungen/pin", R"({"pin":1234})"},
      {"PUT", "/api/einstellungen/pin", R"({"pin":"1","alt":5})"},
      {"PUT", "/api/einstellungen/pin", R"({"pin":"1","pin":"2"})"},
  };
  for (const auto& f : faelle) {
    http::Antwort a = rufen(f.methode, f.pfad, f.koerper);
    EXPECT_EQ(a.status, 422) << f.koerper;
    EXPECT_EQ(a.inhalt.find("fehler"), std::string::npos);
  }
  EXPECT_FALSE(gespeichert());
}

// 20 wrong checks at once: none answers true. At most one runs and eight wait;
// the rest are refused at once. The checked ones run one after another, each
// at least one step longer than the one before, so the whole takes at least
// the sum of their minimum durations. (Steps of 40 ms here, 400 ms in use.)
TEST_F(PinTest, ParalleleFalscheVersucheNacheinander) {
  const ms schritt(40), grenze(500);
  store::pin_drossel().einstellen(schritt, grenze);
  EXPECT_EQ(setzen(R"({"pin":"1234"})").status, 200);

  std::vector<std::future<http::Antwort>> antworten;
  auto beginn = Uhr::now();
  for (int i = 0; i < 20; ++i)
    antworten.push_back(std::async(std::launch::async, [this, i] {
      return rufen("POST", "/api/pin/pruefen", json{{"pin", std::to_string(5000 + i)}}.dump());
    }));
  std::uint64_t nein = 0;
  for (auto& a : antworten) {
    http::Antwort antwort = a.get();
    // a check answers wrong only once it was made; a refused one asks to wait
    if (antwort.status == 200) {
      EXPECT_EQ(antwort.inhalt, R"({"ok":false})");
      ++nein;
    } else {
      EXPECT_EQ(antwort.status, 429);
      EXPECT_EQ(testhilfe::daten(antwort), json({{"fehler", ZU_VIELE}}));
    }
  }
  auto dauer = seit(beginn);
  std::uint64_t geprueft = store::pin_drossel().fehlschlaege();
  EXPECT_EQ(geprueft, nein);
  // a refused check met nine holding a place, and each of them is checked
  EXPECT_GE(geprueft, 9u);
  EXPECT_LE(geprueft, 20u);
  ms mindestens(0);
  for (std::uint64_t n = 0; n < geprueft; ++n)
    mindestens += std::min<ms>(schritt * static_cast<int>(1 + n), grenze);
  EXPECT_GE(dauer, mindestens) << geprueft << " geprüft";
  // the right code still works and ends the series
  EXPECT_EQ(pruefen(R"({"pin":"1234"})"), json({{"ok", true}}));
  EXPECT_EQ(store::pin_drossel().fehlschlaege(), 0u);
}

// While wrong codes fill the queue, the right code is never called wrong:
// it is refused with a request to wait, for a check and for a change alike,
// and checked once there is room.
TEST_F(PinTest, VolleReiheNenntRichtigenCodeNichtFalsch) {
  EXPECT_EQ(setzen(R"({"pin":"1234"})").status, 200);
  store::pin_drossel().einstellen(ms(500), ms(500));
  std::vector<std::future<http::Antwort>> falsche;
  for (int i = 0; i < 20; ++i)
    falsche.push_back(std::async(std::launch::async, [this, i] {
      return rufen("POST", "/api/pin/pruefen", json{{"pin", std::to_string(5000 + i)}}.dump());
    }));
  auto ende = Uhr::now() + std::chrono::seconds(5);
  while (store::pin_drossel().belegt() < 9 && Uhr::now() < ende) std::this_thread::sleep_for(ms(1));
  ASSERT_EQ(store::pin_drossel().belegt(), 9u);
  for (auto [methode, ziel, koerper] :
       {std::tuple{"POST", "/api/pin/pruefen", R"({"pin":"1234"})"},
        std::tuple{"PUT", "/api/einstellungen/pin", R"({"pin":"","alt":"1234"})"}}) {
    http::Antwort a = rufen(methode, ziel, koerper);
    EXPECT_EQ(a.status, 429) << ziel << " " << a.inhalt;
    EXPECT_EQ(testhilfe::daten(a), json({{"fehler", ZU_VIELE}})) << ziel;
  }
  for (auto& f : falsche) f.get();
  store::pin_drossel().einstellen(ms(2), ms(20));
  EXPECT_EQ(pruefen(R"({"pin":"1234"})"), json({{"ok", true}}));
  EXPECT_TRUE(gespeichert());
}

// Without a stored code a burst of checks, more than the throttle lets
// wait, all answer true at once and leave no place taken.
TEST_F(PinTest, OhneCodeAlleSofortOk) {
  // A step far above what 16 answers take on a busy machine: any wait shows.
  store::pin_drossel().einstellen(ms(2000), ms(5000));
  std::vector<std::future<http::Antwort>> antworten;
  auto beginn = Uhr::now();
  for (int i = 0; i < 16; ++i)
    antworten.push_back(std::async(std::launch::async, [this, i] {
      return rufen("POST", "/api/pin/pruefen", json{{"pin", std::to_string(i)}}.dump());
    }));
  for (auto& a : antworten) {
    http::Antwort antwort = a.get();
    EXPECT_EQ(antwort.status, 200);
    EXPECT_EQ(antwort.inhalt, R"({"ok":true})");
  }
  EXPECT_LT(seit(beginn), ms(2000));
  EXPECT_EQ(store::pin_drossel().belegt(), 0u);
  EXPECT_EQ(store::pin_drossel().fehlschlaege(), 0u);
}

// With the real steps and a stored code: at least 400 ms per check, 800 ms
// after one failure, also for the current code of a change; the database
// stays free meanwhile.
TEST_F(PinTest, EchteWartezeiten) {
  store::pin_drossel().einstellen(ms(400), ms(5000));
  EXPECT_EQ(setzen(R"({"pin":"1234"})").status, 200);
  auto t = Uhr::now();
  EXPECT_EQ(pruefen(R"({"pin":"1234"})"), json({{"ok", true}}));
  EXPECT_GE(seit(t), ms(400));
  t = Uhr::now();
  EXPECT_EQ(pruefen(R"({"pin":"0000"})"), json({{"ok", false}}));
  EXPECT_GE(seit(t), ms(400));

  t = Uhr::now();
  auto aenderung = std::async(std::launch::async, [this] { return setzen(R"({"pin":"x","alt":"9999"})"); });
  std::this_thread::sleep_for(ms(150));
  auto db = Uhr::now();
  EXPECT_EQ(erwarten(200, "GET", "/api/kinder"), json::array());
  EXPECT_LT(seit(db), ms(300));
  EXPECT_EQ(aenderung.get().status, 400);
  EXPECT_GE(seit(t), ms(800));
}

}  // namespace
