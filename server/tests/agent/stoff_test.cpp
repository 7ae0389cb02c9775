#include "agent/stoff.hpp"

#include <thread>

#include "agenthilfe.hpp"
#include "store/hilfen.hpp"

namespace {

using json = nlohmann::json;
using agenthilfe::Agent;
namespace fs = std::filesystem;

TEST(Stoff, NamenVergleichNurAsciiOhneGross) {
  struct Fall {
    std::string a, b;
    bool gleich;
  } faelle[] = {
      {"Lena", "lena", true}, {"Lena", "LENA", true}, {"Mathe", "mathe", true}, {"Ärger", "ÄRGER", true},
      {"Ärger", "ärger", false}, {"Ä", "ä", false}, {"Lena", "Lena ", false},
      {"Lena", "Len", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(agent::name_gleich(f.a, f.b), f.gleich) << f.a << "/" << f.b;
}

TEST(Stoff, TitelOhneTrennzeichenHoechstens60) {
  EXPECT_EQ(agent::titel_bereinigen(std::nullopt), "Vom Agenten");
  EXPECT_EQ(agent::titel_bereinigen("a/b:c\\d"), "abcd");
  EXPECT_EQ(agent::titel_bereinigen("  Leer  "), "  Leer  ");
  EXPECT_EQ(agent::titel_bereinigen(std::string(80, 'x')), std::string(60, 'x'));
  EXPECT_EQ(agent::titel_bereinigen(std::string(59, 'x') + "äö"), std::string(59, 'x') + "ä");
  EXPECT_EQ(agent::titel_bereinigen("../.."), "....");
}

TEST(Stoff, Base64Streng) {
  struct Fall {
    std::string ein;
    std::optional<std::string> aus;
  } faelle[] = {
      {"QUJDRA==", "ABCD"}, {"QUJD", "ABC"}, {"", ""},          {"QUJDRA=", std::nullopt},
      {"QUJDRA", std::nullopt}, {"QUJD\nRA==", std::nullopt}, {"QUJDRB==", std::nullopt},
      {"QUJD RA==", std::nullopt}, {"QUJDRA===", std::nullopt}, {"QU-D", std::nullopt}, {"QUJDRA==QUJD", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(agent::base64_lesen(f.ein), f.aus) << f.ein;
}

TEST(Stoff, EndungDesLetztenTeils) {
  struct Fall {
    std::string name;
    std::optional<std::string> endung;
  } faelle[] = {
      {"Scan.JPG", "JPG"}, {"a.b.pdf", "pdf"}, {"ordner.x/datei", std::nullopt}, {".bashrc", std::nullopt},
      {"kein", std::nullopt}, {"x.", ""}, {"a/b/.txt", std::nullopt}, {"a/b/c.txt", "txt"},
  };
  for (const auto& f : faelle) EXPECT_EQ(agent::endung(f.name), f.endung) << f.name;
}

TEST(Stoff, LesenAlsObjektOderFeld) {
  auto s = agent::stoff_lesen(json::parse(R"({"kind":null,"fach":null,"text":"x","unbekannt":1})"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->kind.is_null());
  EXPECT_FALSE(s->fach);
  EXPECT_EQ(s->text, "x");
  auto f = agent::stoff_lesen(json::parse(R"([2, "Mathe", null, null, ["a.txt", "QUJD"]])"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, 2);
  EXPECT_EQ(f->fach, "Mathe");
  ASSERT_TRUE(f->datei);
  EXPECT_EQ(f->datei->name, "a.txt");
  EXPECT_EQ(f->datei->inhalt, "QUJD");
  for (const char* kaputt : {R"({"text":"x"})", R"({"kind":1,"text":5})", R"({"kind":1,"datei":{"name":"a"}})",
                             R"({"kind":1,"datei":"x"})", "[]", "[1,2,3,4,5,6]", "7", R"({"kind":1,"titel":[]})"})
    EXPECT_FALSE(agent::stoff_lesen(json::parse(kaputt))) << kaputt;
}

class AgentApi : public Agent {
 protected:
  std::string lesen_schluessel, schreib_schluessel;
  std::int64_t lena = 0, mathe = 0;

  void SetUp() override {
    Agent::SetUp();
    lesen_schluessel = zugang_neu({"read"})["schluessel"];
    schreib_schluessel = zugang_neu({"material.write", "read"})["schluessel"];
    lena = kind("Lena");
    mathe = fach(lena, "Mathe", 0, 1);
    fach(lena, "Musik", 1, 0);
    fach(lena, "Deutsch", 2, 1);
  }
  std::int64_t kind(const std::string& name, int archiviert = 0) {
    ausfuehren("INSERT INTO kinder(uid,name,archiviert,erstellt) VALUES(?,?,?,'2026-01-01T00:00:00')",
               {store::uid(), name, std::int64_t{archiviert}});
    return zahl("SELECT max(id) FROM kinder");
  }
  std::int64_t fach(std::int64_t kind_id, const std::string& name, int sortierung, int aktiv) {
    ausfuehren("INSERT INTO faecher(uid,kind_id,name,sortierung,aktiv) VALUES(?,?,?,?,?)",
               {store::uid(), kind_id, name, std::int64_t{sortierung}, std::int64_t{aktiv}});
    return zahl("SELECT max(id) FROM faecher");
  }
  std::int64_t seiten() { return zahl("SELECT count(*) FROM quellen"); }
  std::size_t dateien() {
    std::error_code f;
    fs::path q = ordner.pfad() / "quellen";
    if (!fs::exists(q, f)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(q), fs::directory_iterator()));
  }
};

TEST_F(AgentApi, InfoNurAktiveKinderUndFaecher) {
  kind("Alt", 1);
  const std::int64_t max = kind("Max");
  fach(max, "Englisch", 0, 1);
  fehler(401, agent::TEXT_UNBEFUGT_API, "GET", "/api/agent/info");
  auto a = rufen("GET", "/api/agent/info", "", lesen_schluessel);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.inhalt, R"({"kinder":[{"faecher":["Mathe","Deutsch"],"name":"Lena"},{"faecher":["Englisch"],"name":"Max"}]})");
  EXPECT_TRUE(sql("SELECT zuletzt FROM zugaenge WHERE kennung=?", {lesen_schluessel.substr(0, 12) + "…"})[0]["zuletzt"]
                  .is_string());
}

TEST_F(AgentApi, ReihenfolgeKoerperDannSchluesselDannRecht) {
  const std::string stoff = "/api/agent/stoff";
  // the body is read before any key is looked at
  EXPECT_EQ(rufen("POST", stoff, R"({"text":"x"})").status, 422);
  EXPECT_EQ(rufen("POST", stoff, R"({"kind":null,"text":"x"})", std::nullopt, "text/plain").status, 415);
  EXPECT_EQ(rufen("POST", stoff, R"({"kind":null,"text":)").status, 400);
  EXPECT_EQ(rufen("POST", stoff, R"({"kind":null,"kind":1,"text":"x"})", schreib_schluessel).status, 422);
  fehler(401, agent::TEXT_UNBEFUGT_API, "POST", stoff, {{"kind", nullptr}, {"text", "x"}});
  fehler(401, agent::TEXT_UNBEFUGT_API, "POST", stoff, {{"kind", nullptr}, {"text", "x"}},
         "qmk_" + std::string(40, '0'));
  fehler(403, "Dieser Schlüssel hat das Recht „material.write“ nicht.", "POST", stoff,
         {{"kind", nullptr}, {"text", "x"}}, lesen_schluessel);
  EXPECT_EQ(seiten(), 0);
}

TEST_F(AgentApi, AblehnungenDerAufnahmeHinterlassenNichts) {
  const std::string stoff = "/api/agent/stoff";
  const std::string b64 = "QUJD";
  struct Fall {
    json koerper;
    std::string text;
  } faelle[] = {
      {{{"kind", "Lena"}, {"fach", "Physik"}, {"text", "x"}}, "Fach „Physik“ gibt es bei diesem Kind nicht."},
      {{{"kind", "Lena"}, {"fach", " Physik "}, {"text", "x"}}, "Fach „ Physik “ gibt es bei diesem Kind nicht."},
      {{{"kind", "Lena"}, {"datei", {{"name", "a.txt"}, {"inhalt", "QUJD\nRA=="}}}}, "Datei: base64 ungültig."},
      {{{"kind", "Lena"}, {"datei", {{"name", "a.txt"}, {"inhalt", "QUJDRA="}}}}, "Datei: base64 ungültig."},
      {{{"kind", "Lena"}, {"text", "  "}}, "Bitte „text“ oder „datei“ mitschicken."},
      {{{"kind", "Lena"}}, "Bitte „text“ oder „datei“ mitschicken."},
      {{{"kind", "Lena"}, {"datei", {{"name", "x.exe"}, {"inhalt", b64}}}},
       "„Vom Agenten.exe“ wird nicht unterstützt. Möglich sind Fotos (JPEG, PNG, HEIC), PDF und Textdateien."},
      {{{"kind", "Lena"}, {"datei", {{"name", "a.txt"}, {"inhalt", ""}}}}, "Die Datei ist leer."},
  };
  for (const auto& f : faelle) fehler(400, f.text, "POST", stoff, f.koerper, schreib_schluessel);
  kind("Max");
  fehler(400, "Kind nicht gefunden. GET /api/agent/info nennt die Namen.", "POST", stoff,
         {{"kind", "Moritz"}, {"text", "x"}}, schreib_schluessel);
  for (const json& k : {json(2.0), json(true), json::array(), json::object(), json(nullptr), json("2")})
    fehler(400, "Kind nicht gefunden. GET /api/agent/info nennt die Namen.", "POST", stoff,
           {{"kind", k}, {"text", "x"}}, schreib_schluessel);
  EXPECT_EQ(seiten(), 0);
  EXPECT_EQ(dateien(), 0u);
}

}  // namespace
