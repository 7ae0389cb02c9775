#include "agent/stoff.hpp"

#include <sodium.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "agenthilfe.hpp"
#include "fake_dienst.hpp"
#include "mcp/werkzeuge.hpp"
#include "store/ablage.hpp"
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
  static std::string base64(const std::string& bytes) {
    std::string b64(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.pop_back();
    return b64;
  }
  std::int64_t seiten() { return zahl("SELECT count(*) FROM quellen"); }
  std::size_t dateien() {
    std::error_code f;
    fs::path q = ordner.pfad() / "quellen";
    if (!fs::exists(q, f)) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(q)) n += e.path().filename() != MARKE;
    return n;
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

TEST_F(AgentApi, AbgelaufeneUndWiderrufeneSchluesselWie401) {
  const std::string abgelaufen = zugang_neu({"read"}, "Alt")["schluessel"];
  ausfuehren("UPDATE zugaenge SET ablauf='2000-01-01' WHERE name='Alt'");
  json weg = zugang_neu({"read"}, "Weg");
  erwarten(200, "DELETE", "/api/einstellungen/agent/zugang/" + weg["zugang"]["id"].dump());
  const std::string mcp_401 = R"({"fehler":"Quarzmolch-Schlüssel fehlt, stimmt nicht oder ist abgelaufen."})";
  for (const auto& k : {abgelaufen, weg["schluessel"].get<std::string>(), lesen_schluessel + "x", std::string()}) {
    std::optional<std::string> schluessel = k.empty() ? std::nullopt : std::optional<std::string>(k);
    fehler(401, agent::TEXT_UNBEFUGT_API, "GET", "/api/agent/info", nullptr, schluessel);
    for (const char* nachricht : {R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                                  R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_children"}})"}) {
      auto m = rufen("POST", "/mcp", nachricht, schluessel);
      EXPECT_EQ(m.status, 401) << nachricht;
      EXPECT_EQ(m.inhalt, mcp_401);
    }
  }
  auto liste = rufen("POST", "/mcp", R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"list_children"}})",
                     lesen_schluessel);
  EXPECT_EQ(json::parse(liste.inhalt)["result"]["structuredContent"]["children"][0]["name"], "Lena");
  // a tool outside the key's rights is refused inside the reply
  auto m = rufen("POST", "/mcp", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"add_material"}})",
                 lesen_schluessel);
  EXPECT_EQ(m.status, 200);
  EXPECT_EQ(json::parse(m.inhalt)["result"]["isError"], true);
  EXPECT_EQ(rufen("GET", "/mcp", "", lesen_schluessel).status, 405);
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

TEST_F(AgentApi, GrenzeDerDateiUndEineGrosseEndung) {
  // Exactly 20 MiB passes the size check (the ending is refused next, so nothing is written); one byte more does not.
  auto koerper = [](std::size_t n) {
    return json{{"kind", "Lena"}, {"titel", "Groß"}, {"datei", {{"name", "g.exe"}, {"inhalt", "\n" + base64(std::string(n, 'a')) + "\n"}}}};
  };
  fehler(400, "„Groß.exe“ wird nicht unterstützt. Möglich sind Fotos (JPEG, PNG, HEIC), PDF und Textdateien.", "POST",
         "/api/agent/stoff", koerper(agent::STOFF_DATEI_GRENZE), schreib_schluessel);
  fehler(400, "Die Datei ist größer als 20 MB.", "POST", "/api/agent/stoff", koerper(agent::STOFF_DATEI_GRENZE + 1),
         schreib_schluessel);
  EXPECT_EQ(seiten(), 0);
}

// The AI's answer for every page in the road tests below.
const json STRUKTUR = {{"fach", "Deutsch"},
                       {"thema", "Wölfe"},
                       {"seitentyp", "merkstoff"},
                       {"wissen", {{{"art", "fakt"}, {"titel", "Rudel"}, {"inhalt", "Wölfe leben im Rudel."}, {"beleg", "Rudel"}}}},
                       {"unsicher", json::array()}};

class AgentWeg : public AgentApi {
 protected:
  testhilfe::FakeDienst fake;
  testhilfe::Umgebung u_dienst{"MW_DIENST_URL", fake.url("/api/mw-ki.php")};
  testhilfe::Umgebung u_ocr{"MW_OCR", MW_OCR_PROGRAMM};

  void SetUp() override {
    AgentApi::SetUp();
    fake.immer("/api/mw-ki.php", {200, testhilfe::FakeDienst::erfolg("/api/mw-ki.php", STRUKTUR.dump())});
  }
  void TearDown() override {
    // Passes still running hold the state; let them end first.
    for (int i = 0; i < 3000 && offen() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    AgentApi::TearDown();
  }
  std::int64_t offen() { return zahl("SELECT count(*) FROM quellen WHERE status IN ('erkennen','strukturieren')"); }
  json fertig(std::int64_t id) {
    for (int i = 0; i < 6000 && offen() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return erwarten(200, "GET", "/api/quellen/" + std::to_string(id));
  }
};

// The page is read back after its pass has started; with the fake service
// answering at once the pass may even be done.
bool in_arbeit_oder_danach(const json& status) {
  return status == "erkennen" || status == "strukturieren" || status == "zur_freigabe";
}

TEST_F(AgentWeg, TextUndDateiWartenAufFreigabe) {
  kind("Max");
  json text = erwarten(200, "POST", "/api/agent/stoff",
                       {{"kind", " lena "}, {"fach", "mathe"}, {"text", "Die Wölfe leben im Rudel."},
                        {"datei", {{"name", "x.exe"}, {"inhalt", "!"}}}},
                       schreib_schluessel);
  // read back right after its pass started: a text page may already be past recognition
  EXPECT_TRUE(in_arbeit_oder_danach(text["status"])) << text.dump();
  EXPECT_EQ(text["titel"], "Vom Agenten");
  EXPECT_EQ(text["fach_id"], mathe);  // the inactive subject is found by name
  EXPECT_EQ(text["kind_id"], lena);

  std::ifstream ein(fs::path(MW_QUELLE) / "ocr" / "tests" / "fixtures" / "seite.pdf", std::ios::binary);
  std::stringstream pdf;
  pdf << ein.rdbuf();
  json datei = erwarten(200, "POST", "/api/agent/stoff",
                        {{"kind", lena}, {"titel", "Kapitel 3: a/b"}, {"text", " "},
                         {"datei", {{"name", "scan.PDF"}, {"inhalt", base64(pdf.str()) + "\n"}}}},
                        schreib_schluessel);
  EXPECT_EQ(datei["titel"], "Kapitel 3 ab");
  EXPECT_EQ(datei["fach_id"], nullptr);

  for (const json& seite : {text, datei}) {
    json s = fertig(seite["id"]);
    EXPECT_EQ(s["status"], "zur_freigabe") << s.dump();
  }
  json liste = erwarten(200, "GET", "/api/kinder/" + std::to_string(lena) + "/quellen");
  ASSERT_EQ(liste.size(), 2u) << liste.dump();
  EXPECT_EQ(liste[0]["id"], datei["id"]);
  EXPECT_EQ(liste[1]["id"], text["id"]);
  EXPECT_GE(dateien(), 2u);  // a PDF may keep a preview beside it
}

TEST_F(AgentWeg, DasEinzigeKindUndDasMcpWerkzeug) {
  // Both texts are longer than the shortest a pass accepts (14 bytes), so a
  // pass that ends before the page is read back has not failed.
  // One child: a name that matches nobody still finds it.
  json seite = erwarten(200, "POST", "/api/agent/stoff", {{"kind", "Max"}, {"text", "Hallo, wie geht es dir?"}},
                        schreib_schluessel);
  EXPECT_EQ(seite["kind_id"], lena);

  // The MCP tool takes the same intake, with its own child lookup before it.
  auto a = mcp::werkzeug(z, "add_material",
                         {{"title", " Vokabeln "}, {"subject", "Deutsch"}, {"text", "dog – Hund, cat – Katze"}});
  ASSERT_FALSE(a.meldung) << *a.meldung;
  EXPECT_EQ(a.wert["title"], "Vokabeln");
  EXPECT_EQ(a.wert["subject"], "Deutsch");
  EXPECT_TRUE(in_arbeit_oder_danach(a.wert["status"]))
      << a.wert.dump() << erwarten(200, "GET", "/api/quellen/" + a.wert["id"].dump()).dump();
  EXPECT_EQ(a.wert["note"], "Processing; it will then wait for the family's approval under 'Stoff'.");
  EXPECT_EQ(a.wert.size(), 5u);

  struct Fall {
    json arg;
    std::string meldung;
  } faelle[] = {
      {{{"file", {{"name", "a.txt"}}}}, "invalid type for `datei.inhalt`: null, expected a string"},
      {{{"file", "x"}}, "invalid type for `datei.name`: null, expected a string"},
      {{{"text", " "}}, "Bitte „text“ oder „datei“ mitschicken."},
      {{{"child", "Moritz"}, {"text", "x"}}, "Child not found. Children: Lena"},
      {{{"subject", "Physik"}, {"text", "x"}}, "Fach „Physik“ gibt es bei diesem Kind nicht."},
  };
  for (const auto& f : faelle) EXPECT_EQ(mcp::werkzeug(z, "add_material", f.arg).meldung, f.meldung) << f.arg.dump();
  EXPECT_EQ(seiten(), 2);
}

}  // namespace
