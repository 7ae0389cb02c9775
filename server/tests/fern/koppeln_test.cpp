// Pairing codes, the pairing endpoint, device rows, the overview.
#include "fern/koppeln.hpp"

#include "fernhilfe.hpp"

namespace {

using json = nlohmann::json;
using Koppeln = fernhilfe::Fern;

const json CODE_FEHLER = {{"fehler", fern::TEXT_CODE}};

TEST_F(Koppeln, NeuerCodeUndUeberblick) {
  ::unsetenv("MW_FERN_PORT");
  json leer = ueberblick();
  EXPECT_EQ(leer["code"], nullptr);
  EXPECT_EQ(leer["gueltig_sek"], nullptr);
  EXPECT_EQ(leer["an"], false);
  EXPECT_EQ(leer["laeuft"], false);
  EXPECT_EQ(leer["port"], 8795);
  EXPECT_EQ(leer["geraete"], json::array());

  auto a = rufen("POST", "/api/fern/code");
  ASSERT_EQ(a.status, 200);
  json o = json::parse(a.inhalt);
  std::vector<std::string> schluessel;
  for (auto& [k, w] : o.items()) schluessel.push_back(k);
  EXPECT_EQ(schluessel, (std::vector<std::string>{"adressen", "an", "code", "fehler", "geraete", "gueltig_sek",
                                                  "laeuft", "port"}));
  EXPECT_TRUE(std::regex_match(o["code"].get<std::string>(), std::regex("[0-9]{6}")));
  EXPECT_EQ(o["gueltig_sek"], 899);
  // Seen again later, the same code.
  EXPECT_EQ(ueberblick()["code"], o["code"]);
}

TEST_F(Koppeln, CodeMitLeerzeichenKoppeltGenauEinmal) {
  std::string c = code();
  auto a = rufen("POST", "/api/koppeln", json{{"code", c.substr(0, 3) + " " + c.substr(3)}, {"name", "   "}}.dump());
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(json::parse(a.inhalt), json({{"ok", true}}));
  ASSERT_EQ(a.kopf.size(), 1u);
  EXPECT_EQ(a.kopf[0].first, "Set-Cookie");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(a.kopf[0].second, m,
                               std::regex("mw_geraet=([0-9a-f]{64}); Path=/; Max-Age=315360000; HttpOnly; SameSite=Lax")));
  json zeilen = sql("SELECT name, token_hash, zuletzt IS NULL AS neu FROM geraete");
  ASSERT_EQ(zeilen.size(), 1u);
  EXPECT_EQ(zeilen[0]["name"], "iPad");
  EXPECT_EQ(zeilen[0]["token_hash"], fern::hash(m[1].str()));
  EXPECT_EQ(zeilen[0]["neu"], 1);
  // Used up: the same code again is refused, and nothing shows it.
  auto b = rufen("POST", "/api/koppeln", json{{"code", c}}.dump());
  EXPECT_EQ(b.status, 400);
  EXPECT_EQ(json::parse(b.inhalt), CODE_FEHLER);
  EXPECT_EQ(ueberblick()["code"], nullptr);
}

TEST_F(Koppeln, FuenfterFalscherCodeVerwirftIhn) {
  for (int falsch : {4, 5}) {
    std::string c = code();
    std::string anders = c == "000000" ? "000001" : "000000";
    for (int i = 0; i < falsch; ++i) EXPECT_EQ(rufen("POST", "/api/koppeln", json{{"code", anders}}.dump()).status, 400);
    auto a = rufen("POST", "/api/koppeln", json{{"code", c}}.dump());
    EXPECT_EQ(a.status, falsch == 4 ? 200 : 400) << falsch;
    EXPECT_EQ(ueberblick()["code"], nullptr);
  }
}

TEST_F(Koppeln, AbgelaufenerCodeZaehltNichts) {
  std::string c = code();
  fern::uhr_vorstellen(std::chrono::seconds(899));
  EXPECT_EQ(ueberblick()["gueltig_sek"], 0);
  fern::uhr_vorstellen(std::chrono::seconds(1));
  EXPECT_EQ(ueberblick()["code"], nullptr);
  EXPECT_EQ(ueberblick()["gueltig_sek"], nullptr);
  EXPECT_EQ(rufen("POST", "/api/koppeln", json{{"code", c}}.dump()).status, 400);
  {
    std::lock_guard l(z.fern->m);
    EXPECT_EQ(z.fern->wert.fehlversuche, 0u);
  }
  // A new code works at once.
  EXPECT_EQ(rufen("POST", "/api/koppeln", json{{"code", code()}}.dump()).status, 200);
}

TEST_F(Koppeln, EinGeraetKannCodesNichtEndlosVerbrauchen) {
  // Two codes burnt from one address: the third is refused to it even when
  // right, and it counts no wrong entry; another device pairs with it.
  for (int runde = 0; runde < 2; ++runde) {
    std::string c = code();
    for (int i = 0; i < 5; ++i)
      rufen("POST", "/api/koppeln", json{{"code", c == "123456" ? "654321" : "123456"}}.dump(), "192.168.1.66");
  }
  // The refusal says that this device must wait, and how long: a fresh code
  // would not help it.
  auto gesperrt = [](int minuten) {
    return json{{"fehler", "Von diesem Gerät kamen zu viele falsche Codes. Bitte " + std::to_string(minuten) +
                               " Min. warten und dann den Code vom Mac nochmal eingeben."}};
  };
  std::string c = code();
  auto a = rufen("POST", "/api/koppeln", json{{"code", c}}.dump(), "192.168.1.66");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(json::parse(a.inhalt), gesperrt(15));
  EXPECT_EQ(ueberblick()["code"], c);
  EXPECT_EQ(rufen("POST", "/api/koppeln", json{{"code", c}}.dump(), "192.168.1.67").status, 200);
  for (auto [vor, minuten] : {std::pair{500, 7}, std::pair{399, 1}}) {
    fern::uhr_vorstellen(std::chrono::seconds(vor));
    EXPECT_EQ(json::parse(rufen("POST", "/api/koppeln", json{{"code", code()}}.dump(), "192.168.1.66").inhalt),
              gesperrt(minuten));
  }
  // Once its wrong codes are older than a code's validity it may try again.
  fern::uhr_vorstellen(std::chrono::seconds(1));
  EXPECT_EQ(rufen("POST", "/api/koppeln", json{{"code", code()}}.dump(), "192.168.1.66").status, 200);
}

TEST_F(Koppeln, GeraeteNamen) {
  struct Fall {
    json name;
    std::string gespeichert;
  } faelle[] = {
      {nullptr, "iPad"},
      {"", "iPad"},
      {" \u3000 ", "iPad"},
      {"  Lenas Tablet  ", "Lenas Tablet"},
      {std::string(50, 'x'), std::string(40, 'x')},
      {"ä" + std::string(39, 'b') + " c", "ä" + std::string(39, 'b')},
      {"Tablet", "Tablet"},
  };
  for (const auto& f : faelle) {
    json k = {{"code", code()}};
    if (!f.name.is_null()) k["name"] = f.name;
    EXPECT_EQ(rufen("POST", "/api/koppeln", k.dump()).status, 200);
  }
  // null given explicitly, too
  EXPECT_EQ(rufen("POST", "/api/koppeln", json{{"code", code()}, {"name", nullptr}}.dump()).status, 200);
  json zeilen = sql("SELECT name FROM geraete ORDER BY id");
  ASSERT_EQ(zeilen.size(), 8u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(zeilen[i]["name"], faelle[i].gespeichert) << i;
  EXPECT_EQ(zeilen[7]["name"], "iPad");
  // Two devices of the same name are two rows with their own tokens.
  EXPECT_EQ(sql("SELECT COUNT(DISTINCT token_hash) AS n FROM geraete")[0]["n"], 8);
}

TEST_F(Koppeln, UngueltigeKoerper) {
  code();
  for (const char* k : {R"({"name":"x"})", R"({"code":1})", R"({"code":"1","code":"2"})", R"({"code":"1","name":5})"})
    EXPECT_EQ(rufen("POST", "/api/koppeln", k).status, 422) << k;
  EXPECT_EQ(rufen("POST", "/api/koppeln", "{").status, 400);
  // The route is open to the home network: its body limit is small.
  const std::string gross = json{{"code", "123456"}, {"name", std::string(http::LIMIT_OFFEN, 'x')}}.dump();
  auto a = heim_rufen("POST", "/api/koppeln", {}, gross);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.inhalt, http::zu_gross().inhalt);
  EXPECT_EQ(rufen("PUT", "/api/fern", R"({"an":"ja"})").status, 422);
  // None of these counted as a wrong entry.
  std::lock_guard l(z.fern->m);
  EXPECT_EQ(z.fern->wert.fehlversuche, 0u);
}

TEST_F(Koppeln, GeraeteListeUndEntfernen) {
  koppeln("Eins");
  koppeln("Zwei");
  json o = ueberblick();
  ASSERT_EQ(o["geraete"].size(), 2u);
  EXPECT_EQ(o["geraete"][0]["name"], "Eins");
  EXPECT_EQ(o["geraete"][0]["zuletzt"], nullptr);
  EXPECT_TRUE(o["geraete"][0].contains("erstellt"));
  auto id = o["geraete"][0]["id"].get<std::int64_t>();
  auto a = rufen("DELETE", "/api/fern/geraete/" + std::to_string(id));
  ASSERT_EQ(a.status, 200);
  json nach = json::parse(a.inhalt);
  ASSERT_EQ(nach["geraete"].size(), 1u);
  EXPECT_EQ(nach["geraete"][0]["name"], "Zwei");
  // An id without a row answers the unchanged overview.
  EXPECT_EQ(json::parse(rufen("DELETE", "/api/fern/geraete/999").inhalt)["geraete"], nach["geraete"]);
  EXPECT_EQ(rufen("DELETE", "/api/fern/geraete/abc").status, 400);
}

TEST_F(Koppeln, Seite) {
  auto a = rufen("GET", "/koppeln");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.typ, "text/html; charset=utf-8");
  for (const char* teil : {"<html lang=\"de\">", "<title>Mit dem Mac koppeln</title>",
                           "width=device-width,initial-scale=1,viewport-fit=cover", "autocomplete=\"one-time-code\"",
                           "id=\"ok\"", "--accent:#c2366f", "--accent:#e8679a", "textContent"})
    EXPECT_NE(a.inhalt.find(teil), std::string::npos) << teil;
  EXPECT_EQ(a.inhalt.find("innerHTML"), std::string::npos);
}

TEST(Cookie, Lesen) {
  struct Fall {
    std::vector<std::string> zeilen;
    std::optional<std::string> wert;
  } faelle[] = {
      {{"a=1; mw_geraet=abc"}, "abc"},
      {{"a=1", "mw_geraet=zwei"}, "zwei"},
      {{"mw_geraet=a=b=c"}, "a=b=c"},
      {{"MW_GERAET=x"}, std::nullopt},
      {{"mw_geraet=\"q\""}, "\"q\""},
      {{"mw_geraet=erst; mw_geraet=dann"}, "erst"},
      {{"mw_geraet=\xc3\xa4", "mw_geraet=gut"}, "gut"},
      {{" \tmw_geraet = x ;"}, std::nullopt},
      {{"mw_geraet"}, std::nullopt},
      {{"\tmw_geraet=t "}, "t"},
  };
  for (const auto& f : faelle) {
    http::Kopfzeilen k;
    for (const auto& z : f.zeilen) k.emplace("cookie", z);
    EXPECT_EQ(fern::cookie(k, "mw_geraet"), f.wert) << f.zeilen[0];
  }
}

}  // namespace

namespace {

// The overview lists the name the announcing daemon publishes: only that
// one resolves on the home network.
TEST(Netzname, WieDerAnkuendigerIhnVeroeffentlicht) {
  const std::pair<std::string, std::string> faelle[] = {
      {"Papa's-PC", "Papas-PC"},
      {"wohnzimmer.fritz.box", "wohnzimmer"},
      {"Büro_PC 2", "BroPC2"},
      {"localhost", ""},
      {"localhost.localdomain", ""},
      {"'''", ""},
      {std::string(70, 'a'), std::string(63, 'a')},
  };
  for (const auto& [host, name] : faelle) EXPECT_EQ(fern::netzname(host), name) << host;
}

}  // namespace
