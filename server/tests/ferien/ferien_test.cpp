// School holidays and regions against a fake of the OpenHolidays API.
#include "ferien/ferien.hpp"

#include <gtest/gtest.h>

#include "fake_dienst.hpp"
#include "familie.hpp"
#include "familie/kinder.hpp"
#include "ferien/ferienhilfe.hpp"
#include "store/hilfen.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono;
using ferienhilfe::FakeFerien;

// Falls in the school year that began in August 2026, so the stored copies carry the key part 2026
// and the query runs from June 2026 to September 2027.
constexpr Datum TAG{year{2026}, month{12}, day{14}};
const std::string SCHULFERIEN_AT = "/SchoolHolidays?countryIsoCode=AT&validFrom=2026-06-01&validTo=2027-09-30";

// One holiday in the shape the API answers with: startDate and endDate become von and bis, the
// list of names becomes a single text, and the tag "Provisional" becomes vorlaeufig.
json ferie(const char* von, const char* bis, const char* name, bool vorlaeufig = false) {
  return {{"von", von}, {"bis", bis}, {"name", name}, {"vorlaeufig", vorlaeufig}};
}

// The base class is constructed before the fake exists, so what it built cannot know the fake's
// address. SetUp therefore calls starten() to read the configuration again and rebuild the routes
// around the same z.
class Ferien : public familie::Familie {
 protected:
  FakeFerien fake;
  // Takes fake.url() in its initialiser, so it has to stay declared after fake.
  testhilfe::Umgebung adresse{"MW_FERIEN_URL", fake.url()};

  void SetUp() override {
    heute_festlegen(TAG);
    starten();
  }
  // The fixed date and the time limit live outside the fixture object. Without this reset they
  // would carry over into the next test of the same process.
  void TearDown() override {
    heute_festlegen(std::nullopt);
    ferien::zeitlimit_festlegen(milliseconds(12000));
  }

  std::int64_t kind(const char* land, const char* region) {
    return kind_neu({{"name", "Mia"}, {"schulstufe", 6}, {"land", land}, {"region", region}});
  }
  std::string ferien_von(std::int64_t id, const std::string& query = "") {
    return "/api/kinder/" + std::to_string(id) + "/ferien" + query;
  }
  // Looks into the database past the API, so that a test can tell a stored copy from a fresh
  // answer.
  std::optional<std::string> einstellung(const std::string& schluessel) {
    return mit(z, [&](db::Verbindung& v) { return store::einstellung(v, schluessel); });
  }
  void einstellung_setzen(const std::string& schluessel, const std::string& wert) {
    mit(z, [&](db::Verbindung& v) { store::einstellung_setzen(v, schluessel, wert); });
  }
  // Counts back from TAG: 6 gives 2026-12-08. A negative n gives a day after TAG: -3 gives
  // 2026-12-17.
  std::string vor_tagen(int n) { return datum_text(Datum(sys_days(TAG) - days(n))); }
  // The address is read at start: the state and routes as a start with the
  // environment as it is now builds them, around the same database.
  void starten() {
    z.konfig = std::make_shared<const Konfiguration>(konfiguration_lesen());
    r = routen(z);
  }
};

// What remains of ferienhilfe::schulferien_at() for AT-WI, sorted by first day. The district's
// entry has the same days as the Semesterferien and is dropped, the entry for AT-ST and AT-WIX
// belongs to other regions, and the one without startDate is left out.
const json WIEN = json::array({
    ferie("2026-10-26", "2026-11-02", "Herbstferien"),
    ferie("2026-12-24", "2027-01-06", "Weihnachtsferien"),
    ferie("2027-02-01", "2027-02-06", "Semesterferien"),
    ferie("2027-07-03", "2027-09-05", "Sommerferien", true),
});

TEST_F(Ferien, KindInWienBekommtSeineFerienUndDerZweiteAufrufKommtAusDemSpeicher) {
  auto id = kind("AT", "AT-WI");
  json erwartet = {{"land", "AT"}, {"region", "AT-WI"}, {"region_fehlt", false}, {"ferien", WIEN}};
  EXPECT_EQ(erwarten(200, "GET", ferien_von(id)), erwartet);
  EXPECT_EQ(erwarten(200, "GET", ferien_von(id)), erwartet);

  // Two calls but one recorded target: the second answer came from the stored copy.
  ASSERT_EQ(fake.ziele(), std::vector<std::string>{SCHULFERIEN_AT});
  EXPECT_EQ(fake.accept(), std::vector<std::string>{"application/json"});
  auto gespeichert = einstellung("ferien_AT_2026");
  ASSERT_TRUE(gespeichert);
  // The copy holds the service's list unfiltered, next to the day it was loaded. Its key names
  // only country and school year, so one copy can serve every region and language.
  EXPECT_EQ(*gespeichert, json({{"daten", ferienhilfe::schulferien_at()}, {"zeit", "2026-12-14"}}).dump());
}

TEST_F(Ferien, SpracheRegionUndLand) {
  struct Fall {
    const char* land;
    const char* region;
    std::string query;
    json ferien;
    // Does not follow from an empty list: LU, IE and DE all get [] from the fake, yet only DE
    // reports a missing region.
    bool region_fehlt;
  };
  // In the French case only the Weihnachtsferien have a French name; the other entries fall back
  // to their English one. The AT-WIX case gets the February week of its own entry and not the one
  // listed for AT-WI.
  const Fall faelle[] = {
      {"AT", "AT-WI", "?sprache=fr",
       json::array({ferie("2026-10-26", "2026-11-02", "Autumn holidays"),
                    ferie("2026-12-24", "2027-01-06", "Vacances de Noël"),
                    ferie("2027-02-01", "2027-02-06", "Semester holidays"),
                    ferie("2027-07-03", "2027-09-05", "Summer holidays", true)}),
       false},
      // Without a region only what holds in the whole country.
      {"AT", "", "", json::array({WIEN[0], WIEN[1]}), true},
      // A district code is no prefix match of its neighbour.
      {"AT", "AT-WIX", "", json::array({WIEN[0], WIEN[1], ferie("2027-02-08", "2027-02-13", "Semesterferien")}),
       false},
      {"LU", "", "", json::array(), false},
      {"IE", "", "", json::array(), false},
      {"DE", "", "", json::array(), true},
  };
  for (const auto& f : faelle) {
    auto id = kind(f.land, f.region);
    json erwartet = {{"land", f.land}, {"region", f.region}, {"region_fehlt", f.region_fehlt}, {"ferien", f.ferien}};
    EXPECT_EQ(erwarten(200, "GET", ferien_von(id, f.query)), erwartet) << f.land << " " << f.region << f.query;
  }
  // No child has this id, so the request ends with 404 and not with an empty list.
  EXPECT_EQ(erwarten(404, "GET", ferien_von(999)), json({{"fehler", "Kind nicht gefunden"}}));
}

// Tests both sides of the boundary: 31 July 2026 still belongs to the school year 2025, 1 August
// opens 2026. Each year has its own query range and its own stored key, so the second call cannot
// be answered from the first one's copy.
TEST_F(Ferien, SchuljahrBeginntImAugust) {
  auto id = kind("AT", "AT-WI");
  heute_festlegen(Datum{year{2026}, month{7}, day{31}});
  erwarten(200, "GET", ferien_von(id));
  heute_festlegen(Datum{year{2026}, month{8}, day{1}});
  erwarten(200, "GET", ferien_von(id));
  EXPECT_EQ(fake.ziele(),
            (std::vector<std::string>{"/SchoolHolidays?countryIsoCode=AT&validFrom=2025-06-01&validTo=2026-09-30",
                                      "/SchoolHolidays?countryIsoCode=AT&validFrom=2026-06-01&validTo=2027-09-30"}));
  EXPECT_TRUE(einstellung("ferien_AT_2025"));
  EXPECT_TRUE(einstellung("ferien_AT_2026"));
}

// A country stored outside the known list never reaches the address.
TEST_F(Ferien, GespeichertesLandWirdVorDerAdresseGeprueft) {
  auto id = kind("AT", "AT-WI");
  // Written straight to the table, past whatever the API checks when a child is saved. Put into
  // the query as it stands, this text would add a validTo of its own and turn the rest into a
  // fragment.
  schreiben("UPDATE kinder SET land=? WHERE id=?", {std::string("AT&validTo=1#"), id});
  EXPECT_EQ(erwarten(200, "GET", ferien_von(id)),
            json({{"land", "AT&validTo=1#"},
                  {"region", "AT-WI"},
                  {"ferien", json::array()},
                  {"fehler", "Dieses Land kennt Quarzmolch noch nicht."}}));
  EXPECT_TRUE(fake.ziele().empty());
}

TEST_F(Ferien, AlterDesSpeichers) {
  // A single nationwide entry that the fake never sends, so the number of holidays in the answer
  // tells the copy (1) from a fresh load (4).
  const json alt = json::array({{{"startDate", "2026-12-30"}, {"endDate", "2026-12-31"}, {"nationwide", true},
                                 {"name", ferienhilfe::namen({{"DE", "Aus dem Speicher"}})}}});
  struct Fall {
    bool regionen;
    // Age of the copy in days, counted back from TAG; negative means it is dated in the future.
    int alter;
    bool laedt;
  };
  // Holidays are loaded again from 7 days on, regions from 30 days on; one day less still uses the
  // copy. A copy dated three days ahead counts as fresh.
  const Fall faelle[] = {{false, 6, false}, {false, 7, true},  {false, -3, false},
                         {true, 29, false}, {true, 30, true}};
  auto id = kind("AT", "AT-WI");
  for (const auto& f : faelle) {
    std::string schluessel = f.regionen ? "ferien_regionen_AT" : "ferien_AT_2026";
    std::string zeit = vor_tagen(f.alter);
    // Overwrites what the case before may have loaded, so each case starts from a copy of exactly
    // its own age.
    einstellung_setzen(schluessel, json({{"daten", alt}, {"zeit", zeit}}).dump());
    // The fake keeps its targets for the whole test, so only the difference to this count belongs
    // to the current case.
    auto vorher = fake.ziele().size();
    json a = f.regionen ? erwarten(200, "GET", "/api/ferien/regionen?land=AT") : erwarten(200, "GET", ferien_von(id));
    EXPECT_EQ(fake.ziele().size() - vorher, f.laedt ? 1u : 0u) << schluessel << " " << f.alter;
    json neu = json::parse(*einstellung(schluessel));
    // A load stamps the copy with the current day; using the copy leaves its date alone, so
    // reading does not make it younger.
    EXPECT_EQ(neu["zeit"], f.laedt ? "2026-12-14" : zeit);
    if (!f.regionen) EXPECT_EQ(a["ferien"].size(), f.laedt ? 4u : 1u);
    else EXPECT_EQ(a.size(), f.laedt ? 3u : 0u);  // the stored list has no region codes
  }
  // A stored text that is not JSON counts as no copy.
  einstellung_setzen("ferien_AT_2026", "{kaputt");
  EXPECT_EQ(erwarten(200, "GET", ferien_von(id))["ferien"], WIEN);
}

// Every way the service can fail: without a copy the specified answers,
// with an outdated copy its data, the copy left as it was.
TEST_F(Ferien, DienstFaelltAus) {
  // Grows until the text is longer than GRENZE, in whole entries.
  std::string gross = "[";
  while (gross.size() <= ferien::GRENZE) gross += "{\"startDate\":\"2026-12-24\",\"nationwide\":true},";
  // Replaces the last comma, so the text is a well-formed array of the same length and its size is
  // the only reason to refuse it.
  gross.back() = ']';
  struct Fall {
    const char* wie;
    std::optional<FakeFerien::Plan> plan;  // none: nothing listens
  };
  // The slow and the 500 case carry "[]", a valid empty list, so only the delay or the status can
  // make them fail. The JSON object arrives with status 200 and parses; it is refused because a
  // list is expected.
  const Fall faelle[] = {
      {"aus", std::nullopt},
      {"langsam", FakeFerien::Plan{200, "[]", "application/json", 10000}},
      {"500", FakeFerien::Plan{500, "[]"}},
      {"kein JSON", FakeFerien::Plan{200, "<html>Wartung</html>", "text/html"}},
      {"JSON-Objekt", FakeFerien::Plan{200, R"({"status":503,"title":"Service Unavailable"})"}},
      {"zu groß", FakeFerien::Plan{200, gross}},
  };
  const json alt = json::array({{{"startDate", "2026-12-30"}, {"endDate", "2026-12-31"}, {"nationwide", true},
                                 {"name", ferienhilfe::namen({{"DE", "Aus dem Speicher"}})}}});
  const json alte_regionen = json::array({{{"code", "AT-WI"}, {"name", ferienhilfe::namen({{"DE", "Wien"}})}}});
  const json nicht_ladbar = {{"fehler", ferien::NICHT_LADBAR}};
  auto id = kind("AT", "AT-WI");
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.wie);
    // Short only where the limit is what is tested: on a busy machine the
    // other cases must reach the fake before giving up.
    ferien::zeitlimit_festlegen(std::string_view(f.wie) == "langsam" ? milliseconds(300) : milliseconds(5000));
    // A new fake for each case starts without recorded targets or plans. Its destructor also cuts
    // the 10 s delay short, so the slow case does not hold up the loop.
    FakeFerien eigener;
    // Has to be set before starten(), which reads the address.
    testhilfe::Umgebung umg{"MW_FERIEN_URL", f.plan ? eigener.url() : "http://127.0.0.1:9"};
    starten();
    if (f.plan) {
      eigener.planen("/SchoolHolidays", *f.plan);
      eigener.planen("/Subdivisions", *f.plan);
    }
    // Removes the copies the previous round put in, so that the next two requests really have
    // nothing to fall back on.
    schreiben("DELETE FROM einstellungen");
    // Without a copy the two routes differ: a child's holidays still answer 200, with an empty
    // list and the error text, while the list of regions answers 400.
    EXPECT_EQ(erwarten(200, "GET", ferien_von(id)),
              json({{"land", "AT"}, {"region", "AT-WI"}, {"ferien", json::array()}, {"fehler", ferien::NICHT_LADBAR}}));
    EXPECT_EQ(erwarten(400, "GET", "/api/ferien/regionen?land=AT"), nicht_ladbar);
    // One request for each of the two calls above: a failed load is not repeated.
    if (f.plan) EXPECT_EQ(eigener.ziele().size(), 2u);

    // 100 days is past both limits, 7 days for holidays and 30 for regions, so the service is
    // asked first and the copy serves only because that fails.
    std::string ferien_alt = json({{"daten", alt}, {"zeit", vor_tagen(100)}}).dump();
    std::string regionen_alt = json({{"daten", alte_regionen}, {"zeit", vor_tagen(100)}}).dump();
    einstellung_setzen("ferien_AT_2026", ferien_alt);
    einstellung_setzen("ferien_regionen_AT", regionen_alt);
    // The outdated copy is served without a fehler field; the caller cannot see that the load
    // failed.
    EXPECT_EQ(erwarten(200, "GET", ferien_von(id)),
              json({{"land", "AT"}, {"region", "AT-WI"}, {"region_fehlt", false},
                    {"ferien", json::array({ferie("2026-12-30", "2026-12-31", "Aus dem Speicher")})}}));
    EXPECT_EQ(erwarten(200, "GET", "/api/ferien/regionen?land=AT"),
              json::array({{{"code", "AT-WI"}, {"name", "Wien"}}}));
    // Compared as text, date included. Since the old date stays, the next call tries the service
    // again.
    EXPECT_EQ(einstellung("ferien_AT_2026"), ferien_alt);
    EXPECT_EQ(einstellung("ferien_regionen_AT"), regionen_alt);
  }
}

TEST_F(Ferien, SpeicherfehlerWirdGemeldet) {
  auto id = kind("AT", "AT-WI");
  // Lets every INSERT into einstellungen fail while reading still works, so the fake can deliver
  // but the copy cannot be stored. The holidays then come back empty with the database text, and
  // the regions as 500.
  schreiben("CREATE TRIGGER nein BEFORE INSERT ON einstellungen BEGIN SELECT RAISE(ABORT,'nein'); END");
  EXPECT_EQ(erwarten(200, "GET", ferien_von(id)),
            json({{"land", "AT"}, {"region", "AT-WI"}, {"ferien", json::array()}, {"fehler", store::DATENBANK_TEXT}}));
  EXPECT_EQ(erwarten(500, "GET", "/api/ferien/regionen?land=AT"), json({{"fehler", store::DATENBANK_TEXT}}));
}

TEST_F(Ferien, RegionenJedesLandes) {
  for (const char* land : store::LAENDER) {
    std::string klein = land;
    klein[0] = static_cast<char>(std::tolower(klein[0]));  // "aT": case does not matter
    SCOPED_TRACE(land);
    auto vorher = fake.ziele().size();
    // The %20 puts a blank before the code; it has to be trimmed as well as raised to capitals, as
    // the target and the stored key below show.
    json a = erwarten(200, "GET", "/api/ferien/regionen?land=%20" + klein + "&sprache=en");
    std::string l = land;
    EXPECT_EQ(a, json::array({{{"code", l + "-BL"}, {"name", "Burgenland"}},
                              {{"code", l + "-NO"}, {"name", "Lower Austria"}},
                              {{"code", l + "-WI"}, {"name", "Vienna"}}}));
    // NL and BE are asked for their groups, the other countries for their subdivisions.
    std::string liste = (l == "NL" || l == "BE") ? "/Groups" : "/Subdivisions";
    // Stops the test here if nothing was requested, because back() below needs at least one
    // target.
    ASSERT_EQ(fake.ziele().size(), vorher + 1);
    EXPECT_EQ(fake.ziele().back(), liste + "?countryIsoCode=" + l);
    EXPECT_TRUE(einstellung("ferien_regionen_" + l));
  }
  // German names by default, sorted byte for byte.
  EXPECT_EQ(erwarten(200, "GET", "/api/ferien/regionen?land=AT"),
            json::array({{{"code", "AT-BL"}, {"name", "Burgenland"}},
                         {{"code", "AT-NO"}, {"name", "Niederösterreich"}},
                         {{"code", "AT-WI"}, {"name", "Wien"}}}));
  EXPECT_EQ(erwarten(400, "GET", "/api/ferien/regionen?land=XX"),
            json({{"fehler", "Dieses Land kennt Quarzmolch noch nicht."}}));
  http::Antwort ohne = rufen("GET", "/api/ferien/regionen");
  EXPECT_EQ(ohne.status, 400);
  // A missing parameter is also a 400, but its body has no fehler text, unlike the one for an
  // unknown country.
  EXPECT_EQ(ohne.inhalt.find("fehler"), std::string::npos);
}

// A code counts as a region only if it is a string with exactly one hyphen, so "FR", "FR-A-B" and
// the number 7 drop out. The rest is sorted by name alone: FR-B stays ahead of FR-A because both
// are called "Zone B" and the service sent them in that order.
TEST_F(Ferien, RegionenNurMitEinemBindestrich) {
  json liste = json::array({{{"code", "FR"}, {"name", ferienhilfe::namen({{"DE", "Ganz"}})}},
                            {{"code", "FR-A-B"}, {"name", ferienhilfe::namen({{"DE", "Zwei"}})}},
                            {{"code", 7}, {"name", ferienhilfe::namen({{"DE", "Zahl"}})}},
                            {{"code", "FR-B"}, {"name", ferienhilfe::namen({{"DE", "Zone B"}})}},
                            {{"code", "FR-A"}, {"name", ferienhilfe::namen({{"DE", "Zone B"}})}},
                            {{"code", "FR-C"}, {"name", ferienhilfe::namen({{"DE", "Zone A"}})}}});
  fake.planen("/Subdivisions", {200, liste.dump()});
  EXPECT_EQ(erwarten(200, "GET", "/api/ferien/regionen?land=FR"),
            json::array({{{"code", "FR-C"}, {"name", "Zone A"}},
                         {{"code", "FR-B"}, {"name", "Zone B"}},
                         {{"code", "FR-A"}, {"name", "Zone B"}}}));
}

TEST(FerienRegeln, GiltFuerRegion) {
  // An entry that is not nationwide and names one code, in the list given by its key: subdivisions
  // or groups.
  auto mit_teil = [](const char* liste, const char* code) {
    return json{{"nationwide", false}, {liste, json::array({{{"code", code}}})}};
  };
  struct Fall {
    json eintrag;
    const char* region;
    bool gilt;
  };
  // nationwide counts only as a real boolean, and regionalScope "National" is enough without it.
  // An empty region matches nothing but country-wide entries. Otherwise a code matches when it is
  // equal or continues after a hyphen: for AT-9 that takes in AT-9-W but not AT-90 or at-9.
  // Elements or lists of the wrong type match nothing and must not throw.
  const Fall faelle[] = {
      {{{"nationwide", true}}, "", true},
      {{{"nationwide", "true"}, {"regionalScope", "Regional"}}, "AT-9", false},
      {{{"regionalScope", "National"}}, "", true},
      {mit_teil("subdivisions", "AT-9"), "", false},
      {mit_teil("subdivisions", "AT-9"), "AT-9", true},
      {mit_teil("subdivisions", "AT-9-W"), "AT-9", true},
      {mit_teil("subdivisions", "AT-90"), "AT-9", false},
      {mit_teil("subdivisions", "at-9"), "AT-9", false},
      {mit_teil("groups", "BE-FR"), "BE-FR", true},
      {{{"subdivisions", json::array({{{"code", 9}}, "AT-9"})}}, "AT-9", false},
      {{{"subdivisions", "AT-9"}}, "AT-9", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(ferien::gilt(f.eintrag, f.region), f.gilt) << f.eintrag << " " << f.region;
}

TEST(FerienRegeln, NameInDerSprache) {
  json namen = ferienhilfe::namen({{"IT", "Vacanze"}, {"EN", "Holidays"}, {"fr", "Vacances"}});
  struct Fall {
    json namen;
    const char* sprache;
    const char* name;
  };
  // The wanted language is compared without regard to case and comes first. If it is missing, "EN"
  // follows, except when German was asked for, and then the first entry. A text that is no string,
  // an empty list or a value that is no list gives an empty name.
  const Fall faelle[] = {
      {namen, "FR", "Vacances"},
      {namen, "fr", "Vacances"},
      {namen, "ES", "Holidays"},
      {namen, "DE", "Vacanze"},  // German falls back to the first, not to English
      {ferienhilfe::namen({{"DE", "Ferien"}, {"en", "klein"}}), "NL", "Ferien"},  // only "EN" exactly
      {json::array({{{"language", "DE"}, {"text", 5}}}), "DE", ""},
      {json::array(), "DE", ""},
      {"Ferien", "DE", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(ferien::name(f.namen, f.sprache), f.name) << f.namen << " " << f.sprache;
}

}  // namespace
