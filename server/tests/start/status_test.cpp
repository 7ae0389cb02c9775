/*
 * Sends requests through the router and checks what comes back: first the full content of the
 * status answer, then the refusal of repeated query parameters. Each test builds a Zustand on its
 * own Ordner, makes the routes from it and hands finished requests to behandeln. The status test
 * also changes environment variables, which belong to the whole process, so it removes MW_OCR
 * again right after the call.
 */
#include <gtest/gtest.h>

#include "store/hilfen.hpp"

#include "start/routen.hpp"
#include "testhilfe.hpp"

namespace {

using testhilfe::anfrage;

TEST(Status, SchluesselUndWerte) {
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  auto r = routen(z);
  ::unsetenv("MW_PLATTFORM");
  ::setenv("MW_OCR", "/nirgends/mw-ocr", 1);
  auto a = r.behandeln(anfrage("GET", "/api/status", "", ""));
  ::unsetenv("MW_OCR");
  ASSERT_EQ(a.status, 200);
  auto s = testhilfe::daten(a);
  std::vector<std::string> schluessel;
  for (auto& [k, _] : s.items()) schluessel.push_back(k);
  // The whole list is compared, so a key that is added, renamed or dropped fails here.
  EXPECT_EQ(schluessel, (std::vector<std::string>{"daten", "fern", "ki", "ki_dienst", "ocr", "pin", "plattform",
                                                  "update", "version", "vorfuehrung"}));
  EXPECT_EQ(s["daten"], o.pfad().string());
  EXPECT_EQ(s["fern"], false);
  EXPECT_EQ(s["ki_dienst"], true);
  EXPECT_EQ(s["ocr"], true);  // MW_OCR counts whatever it names
  EXPECT_EQ(s["pin"], false);
  EXPECT_EQ(s["plattform"], "linux");
  EXPECT_EQ(s["update"], (nlohmann::json{{"moeglich", false}, {"verfuegbar", nullptr}}));
  EXPECT_EQ(s["version"], "0.2.19");
  EXPECT_EQ(s["vorfuehrung"], false);
  EXPECT_EQ(s["ki"]["modelle"], nlohmann::json::parse(
                                    R"([{"id":"claude-haiku-5-5","name":"Haiku 5.5 – günstig, empfohlen"},
                                        {"id":"claude-sonnet-5-5","name":"Sonnet 5.5 – genauer, teurer"}])"));
  EXPECT_EQ(s["ki"]["schluessel_je"].size(), 4u);
  // The entry for the chosen provider has to agree with the single schluessel flag beside it.
  EXPECT_EQ(s["ki"]["schluessel_je"][s["ki"]["anbieter"].get<std::string>()], s["ki"]["schluessel"]);

  // the PIN setting, an offered update and the demo show up
  mit(z, [](db::Verbindung& v) { store::einstellung_setzen(v, "pin", "salz$hash"); });
  // r was built before these changes, so the second answer shows that the handler reads the state
  // at each request.
  z.update->wert.verfuegbar = "0.3.0";
  // A parked database marks a running demo; daten must still name the real folder.
  z.geparkt->v = db::im_speicher();
  s = testhilfe::daten(r.behandeln(anfrage("GET", "/api/status", "", "")));
  EXPECT_EQ(s["pin"], true);
  EXPECT_EQ(s["update"]["verfuegbar"], "0.3.0");
  EXPECT_EQ(s["vorfuehrung"], true);
  EXPECT_EQ(s["daten"], o.pfad().string());
}

}  // namespace

namespace {

// A query record holds each member once: on every route that reads one, a
// member given twice is refused before the handler runs, like any query
// that does not fit.
TEST(Routen, WiederholterAbfrageParameter) {
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  auto r = routen(z);
  // Some rows repeat the same value, such as foto=false twice, so agreeing duplicates are refused
  // too.
  struct Fall {
    const char* methode;
    const char* ziel;
    const char* koerper;
  } faelle[] = {
      {"GET", "/api/kinder/1/vokabeln?art=rechtschreibung&art=vokabel", ""},
      {"POST", "/api/kinder/1/vokabeln?art=rechtschreibung&art=vokabel", R"({"fremd":"a","deutsch":"b"})"},
      {"GET", "/api/kinder/1/vokabeln/abfrage?art=vokabel&art=vokabel", ""},
      {"POST", "/api/kinder/1/vokabeln/datei?art=rechtschreibung&art=vokabel", "a=b"},
      {"GET", "/api/kinder/1/ferien?sprache=de&sprache=en", ""},
      {"GET", "/api/ferien/regionen?land=AT&land=DE", ""},
      {"GET", "/api/kinder/1/quellen?fach_id=1&fach_id=2", ""},
      {"POST", "/api/quellen?kind_id=1&name=a.txt&name=b.txt", "Text"},
      {"POST", "/api/einstellungen/ki/testen?foto=false&foto=false", ""},
  };
  for (const auto& f : faelle) {
    // An empty body has the terminating zero as its first character, so it gets no content type.
    auto a = r.behandeln(anfrage(f.methode, f.ziel, f.koerper, *f.koerper == '{' ? "application/json" : ""));
    EXPECT_EQ(a.status, 400) << f.methode << " " << f.ziel << " " << a.inhalt;
    // A 400 whose text contains fehler does not pass for this refusal.
    EXPECT_EQ(a.inhalt.find("fehler"), std::string::npos) << f.ziel;
  }
}

}  // namespace
