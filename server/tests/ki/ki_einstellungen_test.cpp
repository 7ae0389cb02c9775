#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "fake_dienst.hpp"
#include "store/hilfen.hpp"
#include "ki/ki.hpp"
#include "ki/ki_einstellungen.hpp"
#include "ki/ki_texte.hpp"
#include "start/routen.hpp"
#include "store/store.hpp"
#include "testhilfe.hpp"

namespace {

using json = nlohmann::json;
using testhilfe::FakeDienst;
using testhilfe::Umgebung;
namespace fs = std::filesystem;

const std::string W1 =
    "Das ist die Adresse von OpenClaw selbst (Anschluss 18789). Hier ist sie falsch. Soll OpenClaw "
    "Quarzmolch abfragen, also Lernstand lesen oder Prüfungen eintragen? Dann gehört das unten zu "
    "„Mit Quarzmolch chatten → Andere Programme“, an der KI hier ändert sich nichts. Soll OpenClaw "
    "stattdessen für Quarzmolch rechnen? Dann den Quarzmolch-Adapter dazwischen und hier dessen "
    "Adresse eintragen, weil der Schlüssel von OpenClaw ein voller Betreiberzugang ist.";
const std::string W2 =
    "Dieses Ziel ist ein allgemeiner OpenClaw-Agent. Sicherer ist ein eigener Agent „quarzmolch“ "
    "ohne Werkzeuge hinter dem Quarzmolch-Adapter (Modell openclaw/quarzmolch).";
const std::string W3 =
    "Die Verbindung ist unverschlüsselt (http) und geht übers Netz: Schlüssel und Lernstoff sind "
    "unterwegs lesbar. Besser HTTPS oder ein verschlüsselter Tunnel wie Tailscale. Nur im eigenen, "
    "vertrauenswürdigen Heimnetz verwenden.";
const std::string FOTO_FEHLER =
    "Die KI antwortet, liest das Foto aber nicht richtig. Wahrscheinlich kann dieses Modell keine "
    "Bilder verarbeiten. Für Fächer mit Foto (etwa Mathematik) bitte ein Modell mit "
    "Bildverarbeitung wählen.";

TEST(KiWarnungen, Regeln) {
  struct Fall {
    const char* adresse;
    const char* modell;
    std::vector<std::pair<bool, std::string>> erwartet;
  } faelle[] = {
      {"http://ki.invalid:18789/x", "", {{true, W1}, {false, W3}}},
      {"http://127.0.0.1:18789/v1", "openclaw", {{true, W1}}},  // W1 skips the model rule
      {"https://a.example/v1", "OpenClaw", {{false, W2}}},
      {"https://a.example/v1", " OPENCLAW/Quarzmolch ", {}},
      {"https://a.example:018789", "", {{true, W1}}},
      {"https://a.example:+18789", "", {{true, W1}}},
      {"https://a.example:99999", "", {}},
      {"http://100.127.255.255:8080", "", {}},
      {"http://100.64.0.1", "", {}},
      {"http://100.63.0.1", "", {{false, W3}}},
      {"http://100.128.0.1", "", {{false, W3}}},
      {"http://[::1]:8080", "", {}},
      {"http://localhost:8080/v1", "", {}},
      {"http://127.5.5.5", "", {}},
      {"http://rechner.tail1234.ts.net:8080", "", {}},
      {"  HTTP://192.168.1.50:8080/v1  ", "", {{false, W3}}},
      {"http://https://ki.example", "", {{false, W3}}},
      {"https://ki.example", "", {}},
      {"", "openclaw", {}},
      {"   ", "", {}},
  };
  for (const auto& f : faelle) {
    std::vector<std::pair<bool, std::string>> ist;
    for (const auto& w : ki_warnungen(f.adresse, f.modell)) ist.emplace_back(w.gesperrt, w.text);
    EXPECT_EQ(ist, f.erwartet) << f.adresse << " / " << f.modell;
  }
}

TEST(KiFototest, Bestanden) {
  struct Fall {
    json antwort;
    bool erwartet;
  } faelle[] = {
      {{{"ueberschrift", "Der WASSERKREISLAUF"}, {"seite", 37}}, true},
      {{{"ueberschrift", "Wasserkreislauf"}, {"seite", "37"}}, true},
      {{{"ueberschrift", "Wasserkreislauf"}, {"seite", "+037"}}, true},
      {{{"ueberschrift", "Wasserkreislauf"}, {"seite", 37.0}}, false},
      {{{"ueberschrift", "Wasserkreislauf"}, {"seite", " 37"}}, false},
      {{{"ueberschrift", "Wasserkreislauf"}, {"seite", 38}}, false},
      {{{"ueberschrift", "Kapitel 4"}, {"seite", 37}}, false},
      {{{"seite", 37}}, false},
  };
  for (const auto& f : faelle) EXPECT_EQ(ki::fototest_bestanden(f.antwort), f.erwartet) << f.antwort.dump();
}

class KiRouten : public ::testing::Test {
 protected:
  testhilfe::Ordner ordner, home;
  FakeDienst fake;
  Umgebung u_home{"HOME", home.pfad().string()};
  Umgebung u_bund{"MW_OHNE_SCHLUESSELBUND", ""};  // present, even empty: files only
  Umgebung u_ki{"MW_KI_URL", fake.url("/v1/messages")};
  Umgebung u_openai{"MW_OPENAI_URL", fake.url("/v1/chat/completions")};
  Umgebung u_dienst{"MW_DIENST_URL", fake.url("/api/mw-ki.php")};
  Zustand z = testhilfe::zustand(ordner);
  http::Routen r = routen(z);

  http::Antwort put(const json& body) {
    return r.behandeln(testhilfe::anfrage("PUT", "/api/einstellungen/ki", body.dump()));
  }
  http::Antwort testen(const std::string& query = "", std::optional<json> body = std::nullopt) {
    return r.behandeln(testhilfe::anfrage("POST", "/api/einstellungen/ki/testen" + query,
                                          body ? body->dump() : "", body ? "application/json" : ""));
  }
  json einstellungen() {
    return mit(z, [](db::Verbindung& v) {
      return store::zeilen(v, "SELECT schluessel, wert FROM einstellungen WHERE schluessel LIKE 'ki%' ORDER BY schluessel");
    });
  }
};

TEST_F(KiRouten, SpeichernAbgelehnt) {
  struct Fall {
    json body;
    std::string fehler;
  } faelle[] = {
      {{{"anbieter", "Anthropic"}}, "Unbekannter Anbieter"},
      {{{"anbieter", " openai"}}, "Unbekannter Anbieter"},
      {{{"anbieter", "openai"}, {"schluessel", "abc"}}, "Ein Schlüssel von OpenAI beginnt mit „sk-“."},
      {{{"anbieter", "anthropic"}, {"schluessel", "sk-proj-1"}}, "Ein Schlüssel von Anthropic beginnt mit „sk-ant-“."},
      {{{"anbieter", "anthropic"}, {"adresse", "localhost:8080"}}, "Die Adresse muss mit http:// oder https:// beginnen."},
      {{{"anbieter", "agent"}, {"adresse", "HTTP://127.0.0.1:8080"}}, "Die Adresse muss mit http:// oder https:// beginnen."},
      {{{"anbieter", "agent"}, {"adresse", "http://127.0.0.1:18789/v1"}, {"risiko_ok", true}}, W1},
      {{{"anbieter", "agent"}, {"adresse", "http://ki.invalid:8080/v1"}, {"modell", "m"}},
       "Bitte zuerst den Hinweis bestätigen: " + W3},
      {{{"anbieter", "agent"}, {"adresse", "https://ki.example/v1"}, {"modell", "openclaw"}},
       "Bitte zuerst den Hinweis bestätigen: " + W2},
      {{{"anbieter", "agent"}, {"adresse", "http://127.0.0.1:9/mcp"}},
       "Das ist die Adresse von Quarzmolch selbst. Hier gehört ein KI-Server hin, der für Quarzmolch rechnet. "
       "Wenn du Quarzmolch aus Claude heraus nutzen willst: weiter unten „Mit Quarzmolch chatten“."},
  };
  for (const auto& f : faelle) {
    http::Antwort a = put(f.body);
    EXPECT_EQ(a.status, 400) << f.body.dump();
    EXPECT_EQ(testhilfe::daten(a), json({{"fehler", f.fehler}})) << f.body.dump();
  }
  EXPECT_EQ(einstellungen(), json::array());
  EXPECT_FALSE(fs::exists(z.daten / "geheim"));

  // the JSON reader refuses wrong types and doubled keys
  for (const char* body : {R"({"anbieter":5})", R"({"risiko_ok":"ja"})", R"({"anbieter":"openai","anbieter":"agent"})", "[]"})
    EXPECT_EQ(r.behandeln(testhilfe::anfrage("PUT", "/api/einstellungen/ki", body)).status, 422) << body;
}

TEST_F(KiRouten, SpeichernUndSchluessel) {
  // an empty body stores the current provider again
  http::Antwort a = put(json::object());
  ASSERT_EQ(a.status, 200) << a.inhalt;
  EXPECT_EQ(einstellungen(), json::parse(R"([{"schluessel":"ki_anbieter","wert":"felsgrat"}])"));

  a = put({{"anbieter", "openai"}, {"schluessel", "  sk-test-123 \n"}, {"modell", nullptr}});
  ASSERT_EQ(a.status, 200) << a.inhalt;
  json k = testhilfe::daten(a)["ki"];
  EXPECT_EQ(k["anbieter"], "openai");
  EXPECT_EQ(k["modell"], "gpt-5-mini");
  EXPECT_EQ(k["schluessel"], "datei");
  EXPECT_EQ(k["bereit"], true);
  EXPECT_EQ(a.inhalt.find("sk-test"), std::string::npos);
  fs::path datei = z.daten / "geheim" / "ki-openai";
  std::ifstream ein(datei, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ein), {}), "sk-test-123");
  struct stat s {};
  ASSERT_EQ(::stat(datei.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(datei.parent_path().c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0700u);
  EXPECT_EQ(einstellungen().dump().find("sk-test"), std::string::npos);

  // an Anthropic key passes for openai (its prefix begins with OpenAI's)
  EXPECT_EQ(put({{"schluessel", "sk-ant-1"}}).status, 200);
  // a blank key deletes the stored one
  a = put({{"schluessel", "   "}});
  k = testhilfe::daten(a)["ki"];
  EXPECT_FALSE(fs::exists(datei));
  EXPECT_EQ(k["schluessel"], nullptr);
  EXPECT_EQ(k["bereit"], false);
  EXPECT_EQ(k["fehlt"], "Für OpenAI fehlt noch der API-Schlüssel. Unter Einstellungen → KI eintragen.");

  // own server: trimmed model and address, the risk confirmed
  a = put({{"anbieter", "agent"}, {"adresse", " http://ki.invalid:8080/v1 "}, {"modell", " m "}, {"risiko_ok", true},
           {"schluessel", "beliebig"}});
  ASSERT_EQ(a.status, 200) << a.inhalt;
  k = testhilfe::daten(a)["ki"];
  EXPECT_EQ(k["adresse"], "http://ki.invalid:8080/v1");
  EXPECT_EQ(k["modell"], "m");
  EXPECT_EQ(k["schluessel_je"]["agent"], "datei");
  a = put({{"modell", ""}});
  EXPECT_EQ(testhilfe::daten(a)["ki"]["fehlt"], "Für den eigenen KI-Server fehlt der Modellname.");
  EXPECT_TRUE(fake.anfragen().empty());  // saving never contacts a provider
}

TEST_F(KiRouten, SchluesselNichtSpeicherbar) {
  // a file where the folder belongs makes the fallback write fail
  std::ofstream(z.daten / "geheim") << "x";
  http::Antwort a = put({{"anbieter", "openai"}, {"schluessel", "sk-1"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(testhilfe::daten(a), json({{"fehler", "Der Schlüssel ließ sich nicht speichern. Bitte nochmal versuchen."}}));
  EXPECT_EQ(einstellungen(), json::array());
}

TEST_F(KiRouten, WarnungenRoute) {
  auto w = [&](const std::string& body) {
    return r.behandeln(testhilfe::anfrage("POST", "/api/einstellungen/ki/warnungen", body));
  };
  http::Antwort a = w(R"({"adresse":"http://ki.invalid:18789/x","anbieter":"openai"})");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(testhilfe::daten(a), json({{"warnungen", {{{"gesperrt", true}, {"text", W1}}, {{"gesperrt", false}, {"text", W3}}}}}));
  EXPECT_EQ(testhilfe::daten(w(R"({"adresse":"","modell":"openclaw"})")), json({{"warnungen", json::array()}}));
  a = w(R"({"modell":"x"})");
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.inhalt.find("fehler"), std::string::npos);
}

TEST_F(KiRouten, VerbindungstestMitGespeichertem) {
  ASSERT_EQ(put({{"anbieter", "openai"}, {"schluessel", "sk-test-123"}}).status, 200);
  http::Antwort a = testen();
  ASSERT_EQ(a.status, 200) << a.inhalt;
  json d = testhilfe::daten(a);
  EXPECT_EQ(d["ok"], true);
  double s = d["sekunden"].get<double>();
  EXPECT_DOUBLE_EQ(s, std::round(s * 10) / 10);
  EXPECT_EQ(fake.anfragen().back().kopf.at("authorization"), "Bearer sk-test-123");

  // an answer without a boolean true "ok" is a failed test, still 200
  fake.naechste("/v1/chat/completions", {200, FakeDienst::erfolg("/v1/chat/completions", R"({"ok":"true"})")});
  a = testen("?foto=false");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(testhilfe::daten(a)["ok"], false);
  fake.naechste("/v1/chat/completions", {401, "{}"});
  a = testen();
  EXPECT_EQ(testhilfe::daten(a), json({{"fehler", "OpenAI nimmt den API-Schlüssel nicht an. Bitte den Schlüssel prüfen."}}));

  json zeilen = mit(z, [](db::Verbindung& v) { return store::zeilen(v, "SELECT schritt, modell FROM ki_verbrauch"); });
  EXPECT_EQ(zeilen, json::parse(R"([{"modell":"gpt-5-mini","schritt":"test"},{"modell":"gpt-5-mini","schritt":"test"}])"));

  EXPECT_EQ(testen("?foto=1").status, 400);
  EXPECT_EQ(testen("?foto=true&foto=false").status, 400);
}

TEST_F(KiRouten, TestMitFormularwertenSpeichertNichts) {
  ASSERT_EQ(put({{"anbieter", "anthropic"}, {"schluessel", "sk-ant-gespeichert"}}).status, 200);
  mit(z, [](db::Verbindung& v) { store::einstellung_setzen(v, "ki_modell_openai", "gpt-x"); });
  json vorher = einstellungen();

  http::Antwort a = testen("", json{{"anbieter", "openai"}, {"schluessel", " sk-getippt "}});
  ASSERT_EQ(a.status, 200) << a.inhalt;
  auto anfrage = fake.anfragen().back();
  EXPECT_EQ(anfrage.pfad, "/v1/chat/completions");
  EXPECT_EQ(anfrage.daten["model"], "gpt-x");
  EXPECT_EQ(anfrage.kopf.at("authorization"), "Bearer sk-getippt");
  EXPECT_EQ(einstellungen(), vorher);
  EXPECT_FALSE(fs::exists(z.daten / "geheim" / "ki-openai"));

  // a blank typed key falls back to the stored one; a typed model wins
  a = testen("", json{{"schluessel", "  "}, {"modell", " claude-sonnet-5-5 "}});
  ASSERT_EQ(a.status, 200) << a.inhalt;
  anfrage = fake.anfragen().back();
  EXPECT_EQ(anfrage.kopf.at("x-api-key"), "sk-ant-gespeichert");
  EXPECT_EQ(anfrage.daten["model"], "claude-sonnet-5-5");

  // own server with a padded address, and without one
  a = testen("", json{{"anbieter", "agent"}, {"adresse", " " + fake.url("/v1") + " "}, {"modell", "fake-llm"}});
  ASSERT_EQ(a.status, 200) << a.inhalt;
  EXPECT_EQ(fake.anfragen().back().kopf.at("x-quarzmolch-task"), "test");
  std::size_t anzahl = fake.anfragen().size();
  a = testen("", json{{"anbieter", "agent"}});
  EXPECT_EQ(testhilfe::daten(a), json({{"fehler", "Für den eigenen KI-Server fehlt die Adresse."}}));
  EXPECT_EQ(fake.anfragen().size(), anzahl);
  // the settings check runs on the body
  a = testen("", json{{"anbieter", "openai"}, {"schluessel", "falsch"}});
  EXPECT_EQ(testhilfe::daten(a), json({{"fehler", "Ein Schlüssel von OpenAI beginnt mit „sk-“."}}));
  EXPECT_EQ(einstellungen(), vorher);
}

TEST_F(KiRouten, Fototest) {
  ASSERT_EQ(put({{"anbieter", "openai"}, {"schluessel", "sk-1"}}).status, 200);
  http::Antwort a = testen("?foto=true");
  ASSERT_EQ(a.status, 200) << a.inhalt;
  EXPECT_EQ(testhilfe::daten(a)["ok"], true);

  auto anfrage = fake.anfragen().back();
  EXPECT_EQ(anfrage.daten["messages"][0]["content"].get<std::string>().find("Das ist ein Fototest."),
            std::string(ki::ALLGEMEIN).size() + 2);
  json inhalt = anfrage.daten["messages"][1]["content"];
  ASSERT_EQ(inhalt.size(), 2u);
  EXPECT_EQ(inhalt[1], json({{"text", "Bitte prüfen."}, {"type", "text"}}));
  EXPECT_EQ(inhalt[0]["type"], "image_url");
  std::string url = inhalt[0]["image_url"]["url"];
  const std::string praefix = "data:image/jpeg;base64,";
  ASSERT_EQ(url.compare(0, praefix.size(), praefix), 0);
  std::string b64 = url.substr(praefix.size());
  EXPECT_EQ(b64.find('\n'), std::string::npos);
  std::string jpeg(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(jpeg.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  ASSERT_GT(n, 1000);
  // a JPEG whose first frame header says 1200 high, 900 wide
  EXPECT_EQ(jpeg.substr(0, 3), std::string("\xFF\xD8\xFF"));
  auto sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  auto wort = [&](std::size_t i) { return (static_cast<unsigned char>(jpeg[i]) << 8) | static_cast<unsigned char>(jpeg[i + 1]); };
  EXPECT_EQ(wort(sof + 5), 1200);
  EXPECT_EQ(wort(sof + 7), 900);

  fake.naechste("/v1/chat/completions",
                {200, FakeDienst::erfolg("/v1/chat/completions", R"({"ok":true,"ueberschrift":"Der Wasserkreislauf","seite":37.0})")});
  a = testen("?foto=true");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(testhilfe::daten(a), json({{"fehler", FOTO_FEHLER}}));
  json zeilen = mit(z, [](db::Verbindung& v) { return store::zeilen(v, "SELECT schritt FROM ki_verbrauch"); });
  EXPECT_EQ(zeilen, json::parse(R"([{"schritt":"fototest"},{"schritt":"fototest"}])"));
}

}  // namespace
