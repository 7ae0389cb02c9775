// The guard of the home-network listener, on the route table in process.
#include "fern/waechter.hpp"

#include "agent/zugaenge.hpp"
#include "fern/koppeln.hpp"
#include "fernhilfe.hpp"

namespace {

using json = nlohmann::json;
using Waechter = fernhilfe::Fern;

json fehler(const char* text) { return {{"fehler", text}}; }

TEST_F(Waechter, Ungekoppelt) {
  struct Fall {
    std::string methode, pfad;
    int status;
  } faelle[] = {
      {"GET", "/", 303},
      {"GET", "/unbekannt", 303},
      {"GET", "/mcp/", 303},
      {"GET", "/api/status", 401},
      {"GET", "/api/unbekannt", 401},
      {"GET", "/api/kinder", 401},
      {"POST", "/api/fern/code", 401},
      {"GET", "/api/agent", 401},
      {"GET", "/api/ping", 200},
      {"GET", "/koppeln", 200},
      {"GET", "/assets/fonts/Geist.woff2", 200},
      {"GET", "/assets/nichts", 404},
      {"GET", "/favicon.ico", 200},
      {"HEAD", "/", 303},
  };
  for (const auto& f : faelle) {
    auto a = heim_rufen(f.methode, f.pfad);
    EXPECT_EQ(a.status, f.status) << f.methode << " " << f.pfad;
    if (f.status == 303) {
      EXPECT_EQ(a.kopf, (std::vector<std::pair<std::string, std::string>>{{"Location", "/koppeln"}}));
      EXPECT_TRUE(a.inhalt.empty());
    }
    if (f.status == 401) EXPECT_EQ(json::parse(a.inhalt), fehler(fern::TEXT_NICHT_GEKOPPELT)) << f.pfad;
  }
  // A cookie of no paired device is no better.
  EXPECT_EQ(heim_rufen("GET", "/api/kinder", {{"Cookie", "mw_geraet=" + std::string(64, 'a')}}).status, 401);
  EXPECT_EQ(json::parse(heim_rufen("GET", "/api/ping").inhalt), json({{"merkwerk", true}}));
}

TEST_F(Waechter, Gekoppelt) {
  std::string token = koppeln();
  std::vector<std::pair<std::string, std::string>> keks = {{"Cookie", "theme=dark; mw_geraet=" + token}};
  struct Fall {
    std::string methode, pfad;
    int status;
  } faelle[] = {
      {"GET", "/", 200},
      {"GET", "/api/kinder", 200},
      {"GET", "/api/unbekannt", 404},
      {"GET", "/mcp/", 404},
      {"GET", "/api/einstellungen/agent", 403},
      {"PUT", "/api/einstellungen/pin", 403},
      {"GET", "/api/update", 403},
      {"POST", "/api/fern/code", 403},
      {"PUT", "/api/fern", 403},
      {"GET", "/api/fernxyz", 403},
      {"GET", "/api/fern", 403},
  };
  for (const auto& f : faelle) {
    auto a = heim_rufen(f.methode, f.pfad, keks);
    EXPECT_EQ(a.status, f.status) << f.methode << " " << f.pfad;
    if (f.status == 403) EXPECT_EQ(json::parse(a.inhalt), fehler(fern::TEXT_NUR_MAC)) << f.pfad;
  }
  // allowed though under /api/: the PIN check
  EXPECT_NE(heim_rufen("POST", "/api/pin/pruefen", keks, R"({"pin":"1234"})").status, 403);
  EXPECT_EQ(json::parse(heim_rufen("GET", "/api/status", keks).inhalt)["fern"], true);
  EXPECT_EQ(json::parse(rufen("GET", "/api/status").inhalt)["fern"], false);
  EXPECT_EQ(sql("SELECT zuletzt IS NOT NULL AS gesehen FROM geraete")[0]["gesehen"], 1);

  // Removed at the Mac: unpaired again.
  auto id = ueberblick()["geraete"][0]["id"].get<std::int64_t>();
  rufen("DELETE", "/api/fern/geraete/" + std::to_string(id));
  EXPECT_EQ(heim_rufen("GET", "/api/kinder", keks).status, 401);
  EXPECT_EQ(heim_rufen("GET", "/", keks).status, 303);
}

// During a demo the guard looks where the request will work: devices
// paired before the demo (copied into it) and during it get in; once the
// demo has ended, only the ones of the real file.
TEST_F(Waechter, GeraeteWaehrendDerVorfuehrung) {
  const std::string vorher = koppeln("Vorher");
  ASSERT_EQ(rufen("POST", "/api/einstellungen/vorfuehrung").status, 200);
  const std::string waehrend = koppeln("Während");
  auto kinder = [&](const std::string& token) {
    return heim_rufen("GET", "/api/kinder", {{"Cookie", "mw_geraet=" + token}}).status;
  };
  EXPECT_EQ(kinder(vorher), 200);
  EXPECT_EQ(kinder(waehrend), 200);
  ASSERT_EQ(rufen("DELETE", "/api/einstellungen/vorfuehrung").status, 200);
  EXPECT_EQ(kinder(vorher), 200);
  EXPECT_EQ(kinder(waehrend), 401);
}

TEST_F(Waechter, AgentenPfade) {
  auto neu = [&](bool heimnetz) {
    auto a = rufen("POST", "/api/einstellungen/agent/zugang",
                   json{{"name", "Feld"}, {"rechte", {"read"}}, {"heimnetz", heimnetz}}.dump());
    EXPECT_EQ(a.status, 200) << a.inhalt;
    return json::parse(a.inhalt)["schluessel"].get<std::string>();
  };
  std::string lokal = neu(false), heim_schluessel = neu(true);
  std::string token = koppeln();
  const std::string mcp = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  auto mit_schluessel = [](const std::string& s) {
    return std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + s}};
  };
  // A device cookie is no key.
  auto a = heim_rufen("POST", "/mcp", {{"Cookie", "mw_geraet=" + token}}, mcp);
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(json::parse(a.inhalt), fehler(fern::TEXT_SCHLUESSEL));
  EXPECT_EQ(heim_rufen("GET", "/api/agent/info", mit_schluessel("qmk_" + std::string(40, '0'))).status, 401);
  for (const char* pfad : {"/mcp", "/api/agent/info"}) {
    bool post = std::string(pfad) == "/mcp";
    auto nein = heim_rufen(post ? "POST" : "GET", pfad, mit_schluessel(lokal), post ? mcp : "");
    EXPECT_EQ(nein.status, 403) << pfad;
    EXPECT_EQ(json::parse(nein.inhalt), fehler(fern::TEXT_NUR_LOKAL));
    auto ja = heim_rufen(post ? "POST" : "GET", pfad, mit_schluessel(heim_schluessel), post ? mcp : "");
    // passed on to the route (the agent API may not be registered yet: 404)
    EXPECT_TRUE(post ? ja.status == 200 : ja.status != 401 && ja.status != 403) << pfad << " " << ja.status;
  }
}

TEST_F(Waechter, HostUndOrigin) {
  std::string token = koppeln();
  std::string keks = "mw_geraet=" + token;
  char roh[256] = {};
  ::gethostname(roh, sizeof roh - 1);
  std::string rechner = roh;
  struct Fall {
    std::string host;
    bool erlaubt;
  } hosts[] = {
      {"tablet-test.local:8795", true}, {"TABLET-TEST.LOCAL", true}, {"127.0.0.1:8795", true},
      {"localhost:8795", true},         {"[::1]:8795", true},        {rechner + ":8795", true},
      {"evil.example", false},          {"evil.example:8795", false}, {".local", false},
      {"8.8.8.8:8795", false},          {"127.0.0.1:80x", false},    {"local", false},
      {"[::1", false},                  {"", false},
  };
  for (const auto& h : hosts) {
    auto a = heim_rufen("GET", "/api/kinder", {{"Host", h.host}, {"Cookie", keks}});
    EXPECT_EQ(a.status, h.erlaubt ? 200 : 403) << h.host;
  }
  // An address of one of this machine's interfaces is a name of it.
  for (const auto& adr : fern::eigene_adressen())
    EXPECT_TRUE(fern::heim_host(adr + ":8795")) << adr;

  // State-changing requests: Origin must be the page's own origin.
  struct OFall {
    std::string host, origin;
    int status;
  } origins[] = {
      {"tablet-test.local:8795", "http://tablet-test.local:8795", 200},
      {"tablet-test.local:8795", "http://TABLET-test.local:8795", 200},
      {"tablet-test.local:8795", "", 403},
      {"tablet-test.local:8795", "null", 403},
      {"tablet-test.local:8795", "https://tablet-test.local:8795", 403},
      {"tablet-test.local:8795", "http://tablet-test.local:8796", 403},
      {"tablet-test.local:8795", "http://tablet-test.local", 403},
      {"tablet-test.local:8795", "http://127.0.0.1:8794", 403},
      {"tablet-test.local:8795", "http://evil.example", 403},
      {"tablet-test.local", "http://tablet-test.local", 200},
      {"tablet-test.local:80", "http://tablet-test.local", 200},
  };
  for (const auto& o : origins) {
    auto a = heim_rufen("POST", "/api/kinder", {{"Host", o.host}, {"Cookie", keks}, {"Origin", o.origin}},
                        R"({"name":"Lena","schulstufe":5})");
    EXPECT_EQ(a.status, o.status) << o.host << " " << o.origin << " " << a.inhalt;
    if (o.status == 403) EXPECT_EQ(a.inhalt, "Origin nicht erlaubt");
  }
  // No Origin (an app, curl) passes; a GET with a foreign Origin too.
  EXPECT_EQ(heim_rufen("POST", "/api/kinder", {{"Cookie", keks}}, R"({"name":"Mia","schulstufe":5})").status, 200);
  EXPECT_EQ(heim_rufen("GET", "/api/kinder", {{"Cookie", keks}, {"Origin", "http://evil.example"}}).status, 200);
  // The pairing endpoint itself is guarded by the same names.
  EXPECT_EQ(heim_rufen("POST", "/api/koppeln", {{"Origin", "http://evil.example"}}, R"({"code":"1"})").status, 403);
}

}  // namespace
