/*
 * Drives the update routes and the background loop against a scripted updater, so no feed,
 * signature or archive is involved. Umgebung builds the program's state on a database in a
 * temporary folder, sends requests through the route table and reads back the settings they left.
 * The fake is shared with that state, so a test can queue results beforehand and read the call
 * counts afterwards. The loop test replaces the clock too, which makes hours of waiting pass at
 * once.
 */
#include "update/update.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "start/routen.hpp"
#include "store/hilfen.hpp"
#include "testhilfe.hpp"

namespace {

using testhilfe::anfrage;
using testhilfe::daten;
using testhilfe::json;

// An updater that answers from a script of results and counts its calls.
class FakeAktualisierer : public Aktualisierer {
 public:
  // Guards only the queue of results. The counters and the wait flag are atomic instead, because
  // an installation runs on another thread while the test reads and sets them.
  std::mutex m;
  std::deque<Pruefung> pruefungen;
  std::atomic<int> geprueft{0};
  std::atomic<int> installiert{0};
  // A failure by default, so an installation that returns leaves an error the status can show.
  Installation installation = Meldung{"kaputt"};
  std::atomic<bool> installation_warten{false};

  // Hands out the queued results in order, one per call. With the queue empty it answers
  // KeinUpdate, so a test that queues nothing still gets a valid result.
  Pruefung pruefen() override {
    ++geprueft;
    std::lock_guard l(m);
    if (pruefungen.empty()) return KeinUpdate{};
    auto p = pruefungen.front();
    pruefungen.pop_front();
    return p;
  }
  // Counts before it waits, so a second call would show up even while the first is still held.
  Installation installieren() override {
    ++installiert;
    while (installation_warten.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return installation;
  }
};

// The order of the members matters: the folder and the fake must exist before z is built from
// them, and r is built from z. Destruction runs the other way, so the folder goes last, after the
// state with its database.
struct Umgebung {
  testhilfe::Ordner ordner;
  std::shared_ptr<FakeAktualisierer> fake = std::make_shared<FakeAktualisierer>();
  Zustand z;
  http::Routen r;
  explicit Umgebung(bool mit_updater = true)
      : z(zustand_bauen(db::oeffnen(ordner.pfad() / "merkwerk.db"), ordner.pfad(), std::nullopt, "1.2.3",
                        mit_updater ? fake : nullptr)),
        r(routen(z)) {}
  // Only a request with a body gets the JSON content type; one without a body is sent with an
  // empty type.
  http::Antwort rufen(const std::string& methode, const std::string& ziel, const std::string& koerper = "") {
    return r.behandeln(anfrage(methode, ziel, koerper, koerper.empty() ? "" : "application/json"));
  }
  void setzen(const std::string& k, const std::string& w) {
    mit(z, [&](db::Verbindung& v) { store::einstellung_setzen(v, k, w); });
  }
  std::optional<std::string> lesen(const std::string& k) {
    return mit(z, [&](db::Verbindung& v) { return store::einstellung(v, k); });
  }
};

TEST(Update, FrischerStatus) {
  Umgebung u;
  auto a = u.rufen("GET", "/api/update");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(daten(a), json::parse(R"({"automatisch":true,"moeglich":true,"version":"1.2.3",
    "zustand":{"fehler":null,"geprueft":null,"laeuft":false,"notizen":null,"verfuegbar":null}})"));
}

TEST(Update, AutomatischNurBeiNull) {
  Umgebung u;
  // Only the exact text "0" switches the automatic check off. An empty value, other words and even
  // "00" leave it on, so the value is compared as text and not as a number.
  const std::pair<const char*, bool> faelle[] = {{"0", false}, {"", true}, {"1", true}, {"nein", true}, {"00", true}};
  for (auto [wert, an] : faelle) {
    u.setzen("update_auto", wert);
    EXPECT_EQ(daten(u.rufen("GET", "/api/update"))["automatisch"], an) << wert;
  }
  auto a = u.rufen("PUT", "/api/update/automatisch", R"({"an":false})");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(daten(a)["automatisch"], false);
  EXPECT_EQ(u.lesen("update_auto"), "0");
  // Bodies that are not the record never reach the handler.
  EXPECT_NE(u.rufen("PUT", "/api/update/automatisch", "{}").status, 200);
  EXPECT_NE(u.rufen("PUT", "/api/update/automatisch", R"({"an":"ja"})").status, 200);
  // Still the value of the accepted request: neither refused body changed the setting.
  EXPECT_EQ(u.lesen("update_auto"), "0");
}

TEST(Update, PruefungenHaltenDenStatus) {
  Umgebung u;
  // The failure stands between the offer and KeinUpdate on purpose: it must add its error without
  // removing the offer, and the last result must then clear offer, notes and error together.
  u.fake->pruefungen = {Aktualisierer::Angebot{"2.0.0", "Neu"}, Aktualisierer::Meldung{"weg"},
                        Aktualisierer::KeinUpdate{}};
  auto z1 = daten(u.rufen("POST", "/api/update/pruefen"))["zustand"];
  EXPECT_EQ(z1["verfuegbar"], "2.0.0");
  EXPECT_EQ(z1["notizen"], "Neu");
  EXPECT_TRUE(z1["geprueft"].is_string());
  auto z2 = daten(u.rufen("POST", "/api/update/pruefen"))["zustand"];
  EXPECT_EQ(z2["verfuegbar"], "2.0.0") << "a failed check keeps the offer";
  EXPECT_EQ(z2["fehler"], "weg");
  auto z3 = daten(u.rufen("POST", "/api/update/pruefen"))["zustand"];
  EXPECT_TRUE(z3["verfuegbar"].is_null());
  EXPECT_TRUE(z3["notizen"].is_null());
  EXPECT_TRUE(z3["fehler"].is_null());
  // Manual checks never touch the loop's time.
  EXPECT_FALSE(u.lesen("update_letzte_pruefung"));
}

TEST(Update, OhneUpdater) {
  // Without an updater a check still answers 200 but records no time, while an installation is
  // refused with 400.
  Umgebung u(false);
  auto p = u.rufen("POST", "/api/update/pruefen");
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(daten(p)["moeglich"], false);
  EXPECT_TRUE(daten(p)["zustand"]["geprueft"].is_null());
  auto i = u.rufen("POST", "/api/update/installieren");
  EXPECT_EQ(i.status, 400);
  EXPECT_EQ(daten(i)["fehler"], "Updates gibt es nur in der App.");
}

TEST(Update, InstallationEinmalUndFehlerSetztZurueck) {
  Umgebung u;
  // Must be set before the first request. Otherwise that installation could end before the second
  // request, which would then start another one instead of being refused.
  u.fake->installation_warten = true;
  auto erste = u.rufen("POST", "/api/update/installieren");
  ASSERT_EQ(erste.status, 200);
  EXPECT_EQ(daten(erste)["zustand"]["laeuft"], true);
  auto zweite = u.rufen("POST", "/api/update/installieren");
  EXPECT_EQ(zweite.status, 400);
  EXPECT_EQ(daten(zweite)["fehler"], "Das Update läuft bereits.");
  u.fake->installation_warten = false;
  json z;
  // The result comes from another thread, so the status is polled: up to 400 times with 5 ms
  // between, about two seconds, before the checks below fail.
  for (int i = 0; i < 400; ++i) {
    z = daten(u.rufen("GET", "/api/update"))["zustand"];
    if (z["laeuft"] == false) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(z["laeuft"], false);
  EXPECT_EQ(z["fehler"], "kaputt");
  EXPECT_EQ(u.fake->installiert.load(), 1);
}

// The loop on a clock of our own: each sleep advances it and counts down
// the passes the test allows.
struct TestUhr {
  // A sleep returns whether the loop may go on. With runden = 1 the first sleep sees 1 and returns
  // true, the second sees 0 and returns false, which ends the loop after one pass.
  std::int64_t jetzt = 1'000'000'000;
  int runden = 0;
  std::vector<std::int64_t> schlaefe;
  update::Uhr uhr() {
    return {[this] { return jetzt; },
            [this](std::chrono::seconds s) {
              schlaefe.push_back(s.count());
              jetzt += s.count();
              return runden-- > 0;
            }};
  }
};

TEST(Update, SchleifePrueftHoechstensEinmalAmTag) {
  struct Fall {
    const char* name;
    std::optional<std::string> letzte;  // relative to the first pass, or a text
    std::optional<std::string> auto_wert;
    bool prueft;
  };
  // The loop sleeps 20 seconds before its first pass, so that pass sees the clock at
  // 1,000,000,020.
  const std::int64_t erster_durchlauf = 1'000'000'000 + 20;
  // A check is due from 86400 seconds on: a last check at 999,913,620 is exactly a day old and
  // due, one at 999,913,621 is not. Text that is no number counts as never checked. The smallest
  // 64-bit value is there because subtracting it from the present time would overflow.
  const Fall faelle[] = {
      {"nie geprüft", std::nullopt, std::nullopt, true},
      {"genau ein Tag", std::to_string(erster_durchlauf - 86400), std::nullopt, true},
      {"eine Sekunde zu früh", std::to_string(erster_durchlauf - 86399), std::nullopt, false},
      {"keine Zahl", "gestern", std::nullopt, true},
      {"aus", std::nullopt, "0", false},
      {"weit in der Vergangenheit", "-9223372036854775808", std::nullopt, true},
  };
  for (const auto& f : faelle) {
    Umgebung u;
    if (f.letzte) u.setzen("update_letzte_pruefung", *f.letzte);
    if (f.auto_wert) u.setzen("update_auto", *f.auto_wert);
    u.fake->pruefungen = {Aktualisierer::Meldung{"offline"}};
    TestUhr t;
    t.runden = 1;  // the start delay, then one pass
    update::update_schleife(u.z, t.uhr());
    EXPECT_EQ(u.fake->geprueft.load(), f.prueft ? 1 : 0) << f.name;
    // An assertion that ends the test, since the next two lines index the first two sleeps.
    ASSERT_GE(t.schlaefe.size(), 2u) << f.name;
    EXPECT_EQ(t.schlaefe[0], 20) << f.name;
    EXPECT_EQ(t.schlaefe[1], 3600) << f.name;
    if (f.prueft) {
      // Stored even after a failed check, as the time the pass began.
      EXPECT_EQ(u.lesen("update_letzte_pruefung"), std::to_string(erster_durchlauf)) << f.name;
      EXPECT_EQ(daten(u.rufen("GET", "/api/update"))["zustand"]["fehler"], "offline") << f.name;
    }
  }
}

}  // namespace
