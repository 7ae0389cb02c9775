#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <regex>

#include <gtest/gtest.h>

#include "basis/plattform.hpp"
#include "fake_dienst.hpp"
#include "store/hilfen.hpp"
#include "basis/jsontext.hpp"
#include "ki/ki.hpp"
#include "ki/ki_texte.hpp"
#include "http/sprache.hpp"
#include "store/store.hpp"
#include "dateihilfe.hpp"
#include "testhilfe.hpp"

namespace {

using json = nlohmann::json;
using testhilfe::FakeDienst;
using testhilfe::Umgebung;
namespace fs = std::filesystem;

using testhilfe::lesen;
using testhilfe::schreiben;

// A loopback port with nobody listening.
int freier_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

const std::string SYSTEM = std::string(ki::ALLGEMEIN) + "\n\n" + std::string(ki::VERBINDUNGSPRUEFUNG);

class KiTest : public ::testing::Test {
 protected:
  testhilfe::Ordner ordner, home;
  FakeDienst fake;
  Umgebung u_home{"HOME", home.pfad().string()};
  Umgebung u_bund{"MW_OHNE_SCHLUESSELBUND", "1"};
  Umgebung u_ki{"MW_KI_URL", fake.url("/v1/messages")};
  Umgebung u_openai{"MW_OPENAI_URL", fake.url("/v1/chat/completions")};
  Umgebung u_dienst{"MW_DIENST_URL", fake.url("/api/mw-ki.php")};
  Zustand z = testhilfe::zustand(ordner);

  ki::Einstellung einstellung(const std::string& anbieter) {
    ki::Einstellung e;
    e.anbieter = anbieter;
    e.modell = ki::Einstellung::modell_oder_standard(anbieter, anbieter == "agent" ? "fake-llm" : "");
    e.adresse = anbieter == "agent" ? " " + fake.url("/v1/") + " " : "";
    e.geraet = std::string(64, 'a');
    e.version = STANDARD_VERSION;
    if (anbieter == "anthropic") ki::schluessel_speichern(z.daten, anbieter, "sk-ant-x");
    if (anbieter == "openai") ki::schluessel_speichern(z.daten, anbieter, "sk-o");
    return e;
  }

  ki::Ergebnis test_aufruf(const ki::Einstellung& e, const ki::Fristen& f = {}) {
    return ki::aufruf(z.daten, e, "test", std::string(ki::VERBINDUNGSPRUEFUNG), json("Bitte prüfen."), 1000, f);
  }

  std::string fehler_von(const ki::Ergebnis& r) {
    if (auto* t = std::get_if<std::string>(&r)) return *t;
    return "ERFOLG " + std::get<ki::Erfolg>(r).antwort.dump();
  }

  json verbrauch_zeilen() {
    return mit(z, [](db::Verbindung& v) {
      return store::zeilen(v, "SELECT schritt,modell,eingabe,ausgabe,kosten_usd FROM ki_verbrauch ORDER BY id");
    });
  }
};

TEST(KiTexte, Laengen) {
  EXPECT_EQ(ki::ALLGEMEIN.size(), 653u);
  EXPECT_EQ(ki::VERBINDUNGSPRUEFUNG.size(), 66u);
  EXPECT_EQ(ki::FOTOTEST.size(), 274u);
}

TEST(KiModell, OderStandard) {
  struct Fall {
    const char* anbieter;
    std::optional<std::string> modell;
    const char* erwartet;
  } faelle[] = {
      {"felsgrat", std::nullopt, "claude-haiku-5-5"},
      {"felsgrat", "gpt-5-mini", "claude-haiku-5-5"},
      {"felsgrat", "claude-sonnet-5-5", "claude-sonnet-5-5"},
      {"felsgrat", " claude-sonnet-5-5", "claude-haiku-5-5"},
      {"anthropic", "   ", "claude-haiku-5-5"},
      {"anthropic", " x ", " x "},
      {"openai", std::nullopt, "gpt-5-mini"},
      {"openai", "\u00a0", "gpt-5-mini"},
      {"agent", std::nullopt, ""},
      {"agent", "llama", "llama"},
      {"irgendwas", std::nullopt, "claude-haiku-5-5"},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(ki::Einstellung::modell_oder_standard(f.anbieter, f.modell), f.erwartet)
        << f.anbieter << " " << f.modell.value_or("<none>");
}

TEST(KiModell, Preis) {
  EXPECT_DOUBLE_EQ(ki::preis("gpt-5-mini", 1000, 1000), 0.0);
  EXPECT_DOUBLE_EQ(ki::preis("claude-sonnet-5-5", 1000000, 100000), 3.0);
  EXPECT_NEAR(ki::preis("claude-haiku-5-5", 12000, 3000), 0.0027, 1e-12);
  EXPECT_DOUBLE_EQ(ki::preis("Claude-haiku-5-5", 12000, 3000), 0.0);
}

TEST_F(KiTest, EinstellungAufLeererDatenbank) {
  ki::Einstellung e = ki_einstellung(z);
  EXPECT_EQ(e.anbieter, "felsgrat");
  EXPECT_EQ(e.modell, "claude-haiku-5-5");
  EXPECT_EQ(e.adresse, "");
  EXPECT_EQ(e.version, STANDARD_VERSION);
  EXPECT_FALSE(e.schluessel);
  EXPECT_TRUE(std::regex_match(e.geraet, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(ki_einstellung(z).geraet, e.geraet);
}

TEST_F(KiTest, EinstellungLiestGespeichertes) {
  auto setzen = [&](const std::string& k, const std::string& w) {
    mit(z, [&](db::Verbindung& v) { store::einstellung_setzen(v, k, w); });
  };
  setzen("ki_anbieter", "Anthropic");
  EXPECT_EQ(ki_einstellung(z).anbieter, "felsgrat");
  setzen("ki_anbieter", "anthropic ");
  EXPECT_EQ(ki_einstellung(z).anbieter, "felsgrat");

  // the old single model setting only for anthropic, only without its own row
  setzen("ki_anbieter", "anthropic");
  setzen("ki_modell", "claude-sonnet-5-5");
  setzen("ki_adresse", " http://x ");
  EXPECT_EQ(ki_einstellung(z).modell, "claude-sonnet-5-5");
  EXPECT_EQ(ki_einstellung(z).adresse, " http://x ");
  setzen("ki_modell_anthropic", "");
  EXPECT_EQ(ki_einstellung(z).modell, "claude-haiku-5-5");
  setzen("ki_anbieter", "openai");
  EXPECT_EQ(ki_einstellung(z).modell, "gpt-5-mini");
}

TEST_F(KiTest, StandardAnbieterNachSchluesseln) {
  EXPECT_EQ(ki_standard(z.daten), "felsgrat");
  fs::path entwickler = home.pfad() / ".felsgrat" / "merkwerk-ki.key";
  schreiben(entwickler, " \n ");
  EXPECT_EQ(ki_standard(z.daten), "felsgrat");
  schreiben(entwickler, "sk-ant-dev\n");
  EXPECT_EQ(ki_standard(z.daten), "anthropic");
  EXPECT_EQ(ki::schluessel_quelle(z.daten, "anthropic"), "entwicklung");
  EXPECT_EQ(ki_einstellung(z).anbieter, "anthropic");
  fs::remove(entwickler);
  ki::schluessel_speichern(z.daten, "openai", "sk-1");
  EXPECT_EQ(ki_standard(z.daten), "openai");
  EXPECT_EQ(ki::schluessel_quelle(z.daten, "openai"), "datei");
  EXPECT_EQ(ki::schluessel_quelle(z.daten, "agent"), std::nullopt);
}

TEST_F(KiTest, AlteSchluesseldateien) {
  schreiben(z.daten / "ki.key", "sk-ant-alt\n");
  schreiben(z.daten / "ki-openai.key", "sk-alt");
  // the relay has no old file: its lookups leave "ki.key" alone
  EXPECT_EQ(ki::schluessel_quelle(z.daten, "felsgrat"), std::nullopt);
  EXPECT_TRUE(fs::exists(z.daten / "ki.key"));
  EXPECT_FALSE(fs::exists(z.daten / "geheim" / "ki-felsgrat"));

  EXPECT_EQ(ki::gespeichert(z.daten, "anthropic"), "sk-ant-alt");
  EXPECT_FALSE(fs::exists(z.daten / "ki.key"));
  EXPECT_EQ(lesen(z.daten / "geheim" / "ki-anthropic"), "sk-ant-alt");

  // storing a new key removes the provider's old file unread
  EXPECT_FALSE(ki::schluessel_speichern(z.daten, "openai", "sk-neu"));
  EXPECT_FALSE(fs::exists(z.daten / "ki-openai.key"));
  EXPECT_EQ(ki::gespeichert(z.daten, "openai"), "sk-neu");
}

TEST_F(KiTest, SchluesselFuerUndBereit) {
  ki::Einstellung e = einstellung("anthropic");
  e.schluessel = "   ";
  EXPECT_EQ(ki::schluessel_fuer(z.daten, e), "sk-ant-x");
  e.schluessel = "sk-ant-getippt";
  EXPECT_EQ(ki::schluessel_fuer(z.daten, e), "sk-ant-getippt");

  ki::Einstellung ohne;
  ohne.anbieter = "anthropic";
  ki::schluessel_speichern(z.daten, "anthropic", "");
  EXPECT_EQ(ki::bereit(z.daten, ohne),
            "Für Anthropic fehlt noch der API-Schlüssel. Unter Einstellungen → KI eintragen.");
  ohne.anbieter = "felsgrat";
  EXPECT_EQ(ki::bereit(z.daten, ohne), std::nullopt);
  ohne.anbieter = "agent";
  ohne.adresse = "  ";
  ohne.modell = "m";
  EXPECT_EQ(ki::bereit(z.daten, ohne), "Für den eigenen KI-Server fehlt die Adresse.");
  ohne.adresse = "http://127.0.0.1:1/v1";
  ohne.modell = "";
  EXPECT_EQ(ki::bereit(z.daten, ohne), "Für den eigenen KI-Server fehlt der Modellname.");
  // readiness failures send nothing
  EXPECT_EQ(fehler_von(test_aufruf(ohne)), "Für den eigenen KI-Server fehlt der Modellname.");
  EXPECT_TRUE(fake.anfragen().empty());
}

// A relay without a real address cannot answer: it is not ready, says why,
// and no call leaves the program.
TEST_F(KiTest, DienstOhneEchteAdresseIstNichtBereit) {
  ki::Einstellung e = einstellung("felsgrat");
  const std::pair<std::string, bool> faelle[] = {
      {"", false},
      {"https://dienst.felsgrat.invalid/api/mw-ki.php", false},
      {"https://nutzer@Dienst.Example.INVALID.:8443/api/mw-ki.php", false},
      {"https://invalid/api/mw-ki.php", false},
      {"https://invalid.example.org/api/mw-ki.php", true},
      {"https://dienst.example.org/invalid", true},
      {fake.url("/api/mw-ki.php"), true},
  };
  for (const auto& [adresse, echt] : faelle) {
    SCOPED_TRACE(adresse);
    Umgebung u{"MW_DIENST_URL", adresse};
    EXPECT_EQ(ki::dienst_adresse().has_value(), echt);
    EXPECT_EQ(ki::bereit(z.daten, e), echt ? std::nullopt : std::optional<std::string>(ki::TEXT_OHNE_DIENST));
    json k = ki_status(z);
    EXPECT_EQ(k["bereit"], echt);
    EXPECT_EQ(k["fehlt"], echt ? json(nullptr) : json(ki::TEXT_OHNE_DIENST));
    if (!echt) EXPECT_EQ(fehler_von(test_aufruf(e)), ki::TEXT_OHNE_DIENST);
  }
  EXPECT_TRUE(fake.anfragen().empty());
  // Another provider is not held up by it.
  Umgebung u{"MW_DIENST_URL", ""};
  EXPECT_EQ(ki::bereit(z.daten, einstellung("anthropic")), std::nullopt);
}

TEST_F(KiTest, AnfragenJeAnbieter) {
  json anthropic_koerper = {{"max_tokens", 1000},
                            {"messages", json::array({{{"content", "Bitte prüfen."}, {"role", "user"}}})},
                            {"model", "claude-haiku-5-5"},
                            {"system", SYSTEM}};
  json openai_nachrichten = json::array({{{"content", SYSTEM}, {"role", "system"}},
                                         {{"content", "Bitte prüfen."}, {"role", "user"}}});
  json agent_nachrichten = openai_nachrichten;
  agent_nachrichten[0]["content"] = "Auftrag: test\n\n" + SYSTEM;
  struct Fall {
    std::string anbieter, pfad;
    json koerper;
    std::map<std::string, std::string> kopf;  // "" = must be absent
  } faelle[] = {
      {"anthropic", "/v1/messages", anthropic_koerper,
       {{"x-api-key", "sk-ant-x"}, {"anthropic-version", "2023-06-01"}, {"authorization", ""}}},
      {"felsgrat", "/api/mw-ki.php",
       {{"anfrage", anthropic_koerper},
        {"geraet", std::string(64, 'a')},
        {"plattform", plattform()},
        {"schritt", "test"},
        {"version", STANDARD_VERSION}},
       {{"x-api-key", ""}, {"authorization", ""}, {"x-quarzmolch-task", ""}}},
      {"openai", "/v1/chat/completions",
       {{"max_completion_tokens", 1000},
        {"messages", openai_nachrichten},
        {"model", "gpt-5-mini"},
        {"response_format", {{"type", "json_object"}}}},
       {{"authorization", "Bearer sk-o"}, {"x-quarzmolch-protocol", ""}}},
      {"agent", "/v1/chat/completions",
       {{"max_tokens", 1000}, {"messages", agent_nachrichten}, {"model", "fake-llm"}},
       {{"authorization", ""}, {"x-quarzmolch-protocol", "1"}, {"x-quarzmolch-task", "test"}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.anbieter);
    std::size_t vorher = fake.anfragen().size();
    ki::Ergebnis r = test_aufruf(einstellung(f.anbieter));
    ASSERT_TRUE(std::holds_alternative<ki::Erfolg>(r)) << fehler_von(r);
    const auto& erfolg = std::get<ki::Erfolg>(r);
    EXPECT_EQ(erfolg.antwort, json({{"ok", true}}));
    EXPECT_EQ(erfolg.verbrauch.eingabe, 12u);
    EXPECT_EQ(erfolg.verbrauch.ausgabe, 3u);
    auto log = fake.anfragen();
    ASSERT_EQ(log.size(), vorher + 1);
    const auto& a = log.back();
    EXPECT_EQ(a.methode, "POST");
    EXPECT_EQ(a.pfad, f.pfad);
    EXPECT_EQ(a.koerper, f.koerper.dump());  // compact, keys sorted
    EXPECT_EQ(a.kopf.at("content-type"), "application/json");
    for (const auto& [name, wert] : f.kopf) {
      if (wert.empty()) EXPECT_EQ(a.kopf.count(name), 0u) << name;
      else EXPECT_EQ(a.kopf.count(name) ? a.kopf.at(name) : "<fehlt>", wert) << name;
    }
  }
  // a fresh request id per own-server request
  test_aufruf(einstellung("agent"));
  auto log = fake.anfragen();
  std::string id1 = log[log.size() - 2].kopf["x-quarzmolch-request-id"];
  std::string id2 = log.back().kopf["x-quarzmolch-request-id"];
  EXPECT_TRUE(std::regex_match(id1, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id1;
  EXPECT_NE(id1, id2);
}

TEST_F(KiTest, EigeneAdresseWirdErgaenzt) {
  ki::Einstellung e = einstellung("agent");
  for (const std::string& adresse : {fake.url("/v1/"), fake.url("/v1/chat/completions//"), fake.url("/v1")}) {
    e.adresse = adresse;
    test_aufruf(e);
    EXPECT_EQ(fake.anfragen().back().pfad, "/v1/chat/completions") << adresse;
  }
}

TEST_F(KiTest, BilderFuerChatCompletions) {
  json inhalt = json::array({
      {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "QUJD"}}}},
      {{"type", "image"}, {"source", {{"type", "base64"}}}},
      {{"type", "text"}, {"text", "Hallo"}},
      {{"type", "anderes"}},
  });
  json erwartet = json::array({
      {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,QUJD"}}}},
      {{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64,"}}}},
      {{"type", "text"}, {"text", "Hallo"}},
      {{"type", "text"}, {"text", nullptr}},
  });
  EXPECT_EQ(ki::openai_inhalt(inhalt), erwartet);
  EXPECT_EQ(ki::openai_inhalt("Text"), json("Text"));
}

TEST(KiJson, Herausloesen) {
  struct Fall {
    const char* text;
    std::optional<json> erwartet;
  } faelle[] = {
      {" {\"a\":1} ", json{{"a", 1}}},
      {"Hier: {\"a\":1} fertig", json{{"a", 1}}},
      {"```json\n{\"ok\": true}\n```", json{{"ok", true}}},
      {"Erst {\"a\":{\"b\":2}} dann", json{{"a", {{"b", 2}}}}},
      {"[1,2]", std::nullopt},       // valid JSON but not an object: no brace search
      {"[{\"a\":1}]", std::nullopt},
      {"42", std::nullopt},
      {"} verkehrt {", std::nullopt},
      {"{kaputt}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(ki::objekt_herausloesen(f.text), f.erwartet) << f.text;
}

TEST_F(KiTest, AntwortenUndFehler) {
  const std::string chat = "/v1/chat/completions";
  const std::string adresse = fake.url("/v1/");
  auto oa = [&](json content, std::string ende = "stop") {
    return json{{"choices", json::array({{{"finish_reason", ende}, {"message", {{"content", content}}}}})}}.dump();
  };
  struct Fall {
    std::string anbieter, pfad;
    FakeDienst::Antwort antwort;
    std::string erwartet;
    bool nur_anfang = false;
  } faelle[] = {
      {"openai", chat, {429, "{}"}, "OpenAI ist gerade ausgelastet oder das Guthaben ist aufgebraucht. Bitte später nochmal."},
      {"openai", chat, {401, R"({"error":{"message":"bad key"}})"}, "OpenAI nimmt den API-Schlüssel nicht an. Bitte den Schlüssel prüfen."},
      {"openai", chat, {400, R"({"error":{"message":" Unknown MODEL x "}})"},
       "OpenAI kennt das Modell nicht (Fehler 400). Bitte den Modellnamen prüfen. (Meldung: Unknown MODEL x)"},
      {"openai", chat, {400, R"({"error":{"message":"zu lang"}})"}, "OpenAI meldet einen Fehler (400). (Meldung: zu lang)"},
      {"openai", chat, {503, "oops", "text/plain"}, "OpenAI meldet einen Fehler (503)."},
      {"openai", chat, {404, "{}"}, "OpenAI kennt das gewählte Modell nicht (Fehler 404). Bitte ein anderes Modell wählen."},
      {"openai", chat, {200, "kein json"}, "OpenAI hat geantwortet, aber nicht im erwarteten Format (JSON wie OpenAI Chat Completions)."},
      {"openai", chat, {200, oa("{\"ok\": true}", "length")}, "Die Antwort der KI war zu lang und wurde abgeschnitten."},
      {"openai", chat, {200, oa(nullptr)}, "OpenAI hat keine Antwort geliefert."},
      {"openai", chat, {200, oa("")}, "OpenAI hat keine Antwort geliefert."},
      {"openai", chat, {200, R"({"choices":[]})"}, "OpenAI hat keine Antwort geliefert."},
      {"openai", chat, {200, oa("[1]")}, "Die KI hat kein gültiges Ergebnis geliefert."},
      {"openai", chat, {200, oa(json::array({{{"text", "{\"a\":"}}, {{"text", "1}"}}}))}, "ERFOLG {\"a\":1}"},
      {"openai", chat, {200, oa("Hier: {\"a\":1} fertig")}, "ERFOLG {\"a\":1}"},
      {"agent", chat, {401, R"({"error":{"message":"nope"}})"},
       "Dein KI-Server lässt Quarzmolch nicht herein (Fehler 401): Der Schlüssel fehlt oder wird abgelehnt. (Meldung: nope)"},
      {"agent", chat, {403, "{}"},
       "Dein KI-Server kennt den Schlüssel, erlaubt ihm das aber nicht (Fehler 403). Beim Server die Rechte des Schlüssels prüfen."},
      {"agent", chat, {404, ""},
       "Unter " + adresse + " gibt es keine passende Schnittstelle oder das Modell ist dort unbekannt (Fehler 404). "
       "Die Adresse endet meist auf /v1, etwa http://192.168.1.50:8080/v1. Den genauen Modellnamen nennt der Server."},
      {"agent", chat, {500, R"({"error":{"message":"kaputt"}})"}, "Dein KI-Server meldet einen Fehler (500). (Meldung: kaputt)"},
      {"anthropic", "/v1/messages", {200, FakeDienst::erfolg("/v1/messages", "{\"ok\":true}", 1, 1, "max_tokens")},
       "Die Antwort der KI war zu lang und wurde abgeschnitten."},
      {"anthropic", "/v1/messages", {200, "<html>"}, "Antwort der KI unlesbar: ", true},
      {"anthropic", "/v1/messages",
       {200, R"({"content":[{"type":"tool_use","text":"{\"a\":1}"},{"type":"text","text":5}]})"},
       "Die KI hat kein gültiges Ergebnis geliefert."},
      {"anthropic", "/v1/messages",
       {200, R"({"content":[{"type":"text","text":"{\"a\":"},{"type":"tool_use"},{"type":"text","text":"2}"}],"usage":{"input_tokens":"7","output_tokens":-1}})"},
       "ERFOLG {\"a\":2}"},
      {"anthropic", "/v1/messages", {302, "", "text/plain", 0, {{"Location", "http://127.0.0.1:1/"}}},
       "Antwort der KI unlesbar: Weiterleitung (HTTP 302) wird nicht verfolgt"},
      {"felsgrat", "/api/mw-ki.php", {403, R"({"fehler":"Kontingent aufgebraucht."})"}, "Kontingent aufgebraucht."},
      {"felsgrat", "/api/mw-ki.php", {500, "oops", "text/plain"}, "Der KI-Dienst von FELSGRAT meldet Fehler 500."},
      {"felsgrat", "/api/mw-ki.php", {502, R"({"fehler":7})"}, "Der KI-Dienst von FELSGRAT meldet Fehler 502."},
      {"felsgrat", "/api/mw-ki.php", {200, "nope"}, "Antwort des KI-Dienstes unlesbar: ", true},
      {"felsgrat", "/api/mw-ki.php", {301, "", "text/plain", 0, {{"Location", "http://127.0.0.1:1/"}}},
       "Antwort des KI-Dienstes unlesbar: Weiterleitung (HTTP 301) wird nicht verfolgt"},
  };
  for (const auto& f : faelle) {
    fake.naechste(f.pfad, f.antwort);
    std::string t = fehler_von(test_aufruf(einstellung(f.anbieter)));
    if (f.nur_anfang) EXPECT_EQ(t.substr(0, f.erwartet.size()), f.erwartet) << f.anbieter << " " << f.antwort.koerper;
    else EXPECT_EQ(t, f.erwartet) << f.anbieter << " " << f.antwort.status << " " << f.antwort.koerper;
  }
}

TEST_F(KiTest, ZeitueberschreitungJeAnbieter) {
  ki::Fristen kurz;
  kurz.gesamt = kurz.gesamt_agent = std::chrono::milliseconds(300);
  struct Fall {
    std::string anbieter, pfad, erwartet;
  } faelle[] = {
      {"openai", "/v1/chat/completions", "OpenAI hat nicht rechtzeitig geantwortet (Zeitüberschreitung). Bitte später nochmal; bei eigenen Servern die Rechenzeit prüfen."},
      {"agent", "/v1/chat/completions", "Dein KI-Server hat nicht rechtzeitig geantwortet (Zeitüberschreitung). Bitte später nochmal; bei eigenen Servern die Rechenzeit prüfen."},
      {"anthropic", "/v1/messages", "Anthropic hat nicht rechtzeitig geantwortet (Zeitüberschreitung). Bitte später nochmal; bei eigenen Servern die Rechenzeit prüfen."},
      {"felsgrat", "/api/mw-ki.php", "Der KI-Dienst von FELSGRAT ist nicht erreichbar. Besteht eine Internetverbindung?"},
  };
  for (const auto& f : faelle) {
    fake.naechste(f.pfad, {200, FakeDienst::erfolg(f.pfad, "{}"), "application/json", 1000});
    EXPECT_EQ(fehler_von(test_aufruf(einstellung(f.anbieter), kurz)), f.erwartet);
  }
}

TEST_F(KiTest, NiemandErreichbar) {
  const std::string zu = "http://127.0.0.1:" + std::to_string(freier_port());
  Umgebung u1{"MW_OPENAI_URL", zu + "/v1/chat/completions"};
  Umgebung u2{"MW_DIENST_URL", zu + "/api/mw-ki.php"};
  Umgebung u3{"MW_KI_URL", zu + "/v1/messages"};
  EXPECT_EQ(fehler_von(test_aufruf(einstellung("openai"))),
            "OpenAI ist gerade nicht erreichbar. Besteht eine Internetverbindung?");
  EXPECT_EQ(fehler_von(test_aufruf(einstellung("anthropic"))),
            "Anthropic ist gerade nicht erreichbar. Besteht eine Internetverbindung?");
  EXPECT_EQ(fehler_von(test_aufruf(einstellung("felsgrat"))),
            "Der KI-Dienst von FELSGRAT ist nicht erreichbar. Besteht eine Internetverbindung?");
  ki::Einstellung e = einstellung("agent");
  e.adresse = zu + "/v1 ";
  EXPECT_EQ(fehler_von(test_aufruf(e)),
            "Unter " + zu + "/v1 antwortet niemand. Läuft der KI-Server, und stimmt die Adresse samt Anschluss (etwa :8080)?");
  e.adresse = "ftp://127.0.0.1/v1";
  EXPECT_EQ(fehler_von(test_aufruf(e)), "Die Adresse ftp://127.0.0.1/v1 ist ungültig.");
}

TEST_F(KiTest, WeiterleitungWirdNichtVerfolgt) {
  FakeDienst ziel;
  fake.naechste("/v1/chat/completions", {302, "", "text/plain", 0, {{"Location", ziel.url("/v1/chat/completions")}}});
  EXPECT_EQ(fehler_von(test_aufruf(einstellung("openai"))),
            "OpenAI hat geantwortet, aber nicht im erwarteten Format (JSON wie OpenAI Chat Completions).");
  EXPECT_TRUE(ziel.anfragen().empty());
}

TEST_F(KiTest, AntwortUeberDerGrenze) {
  ki::Fristen klein;
  klein.grenze = 1000;
  std::string gross = FakeDienst::erfolg("/v1/messages", "{\"a\":\"" + std::string(2000, 'x') + "\"}");
  fake.naechste("/v1/messages", {200, gross});
  EXPECT_EQ(fehler_von(test_aufruf(einstellung("anthropic"), klein)),
            "Antwort der KI unlesbar: Antwort größer als 32 MiB");
  fake.naechste("/api/mw-ki.php", {500, gross});
  EXPECT_EQ(fehler_von(test_aufruf(einstellung("felsgrat"), klein)),
            "Antwort des KI-Dienstes unlesbar: Antwort größer als 32 MiB");
  fake.naechste("/v1/chat/completions", {200, gross});
  EXPECT_EQ(fehler_von(test_aufruf(einstellung("openai"), klein)),
            "OpenAI hat geantwortet, aber nicht im erwarteten Format (JSON wie OpenAI Chat Completions).");
  // just under the cap still reads
  fake.naechste("/v1/messages", {200, FakeDienst::erfolg("/v1/messages", "{\"a\":1}")});
  EXPECT_EQ(fehler_von(test_aufruf(einstellung("anthropic"), klein)), "ERFOLG {\"a\":1}");
}

TEST(KiHttpFehler, Verbindungsfehler) {
  auto fehler = [](netz::Fehlerart art, const char* text) {
    netz::Antwort a;
    a.fehler = art;
    a.beschreibung = text;
    return a;
  };
  const std::string adr = "http://ki.invalid:8080/v1";
  struct Fall {
    netz::Antwort a;
    const char* anbieter;
    std::string erwartet;
  } faelle[] = {
      {fehler(netz::Fehlerart::name, "Couldn't resolve host name"), "agent",
       "Den Rechner in " + adr + " gibt es nicht (Name unbekannt). Bitte die Adresse prüfen."},
      {fehler(netz::Fehlerart::name, "Couldn't resolve host name"), "openai",
       "OpenAI ist gerade nicht erreichbar. Besteht eine Internetverbindung?"},
      {fehler(netz::Fehlerart::sonstig, "SSL peer certificate or SSH remote key was not OK"), "agent",
       "Dein KI-Server: Das Zertifikat der verschlüsselten Verbindung (HTTPS) wird nicht akzeptiert. Bitte Adresse und Zertifikat des Servers prüfen."},
      {fehler(netz::Fehlerart::sonstig, "TLS handshake failed"), "anthropic",
       "Anthropic: Das Zertifikat der verschlüsselten Verbindung (HTTPS) wird nicht akzeptiert. Bitte Adresse und Zertifikat des Servers prüfen."},
      {fehler(netz::Fehlerart::url_ungueltig, "URL using bad/illegal format or missing URL"), "openai",
       "Die Adresse " + adr + " ist ungültig."},
      {fehler(netz::Fehlerart::zeit, "Timeout was reached"), "openai",
       "OpenAI hat nicht rechtzeitig geantwortet (Zeitüberschreitung). Bitte später nochmal; bei eigenen Servern die Rechenzeit prüfen."},
  };
  for (const auto& f : faelle) EXPECT_EQ(ki::http_fehler(f.a, f.anbieter, adr), f.erwartet);
}

TEST_F(KiTest, VerbrauchJeErfolgreichemAufruf) {
  fake.naechste("/api/mw-ki.php", {200, FakeDienst::erfolg("/api/mw-ki.php", "{\"x\":1}", 12000, 3000)});
  KiErgebnis r = ki_aufruf(z, "fragen", "Aufgabe", json("Inhalt"), 16000);
  ASSERT_TRUE(std::holds_alternative<json>(r));
  EXPECT_EQ(std::get<json>(r), json({{"x", 1}}));
  EXPECT_EQ(fake.anfragen().back().daten["schritt"], "fragen");

  fake.naechste("/v1/chat/completions", {429, "{}"});
  r = ki_aufruf_mit(z, einstellung("openai"), "bewerten", "A", json("B"), 4000);
  EXPECT_EQ(std::get<std::string>(r),
            "OpenAI ist gerade ausgelastet oder das Guthaben ist aufgebraucht. Bitte später nochmal.");
  r = ki_aufruf_mit(z, einstellung("openai"), "test", "A", json("B"), 1000);
  ASSERT_TRUE(std::holds_alternative<json>(r));

  json zeilen = verbrauch_zeilen();
  ASSERT_EQ(zeilen.size(), 2u);
  EXPECT_EQ(zeilen[0]["schritt"], "fragen");
  EXPECT_EQ(zeilen[0]["modell"], "claude-haiku-5-5");
  EXPECT_EQ(zeilen[0]["eingabe"], 12000);
  EXPECT_EQ(zeilen[0]["ausgabe"], 3000);
  EXPECT_NEAR(zeilen[0]["kosten_usd"].get<double>(), 0.0027, 1e-12);
  EXPECT_EQ(zeilen[1], json({{"schritt", "test"}, {"modell", "gpt-5-mini"}, {"eingabe", 12},
                             {"ausgabe", 3}, {"kosten_usd", 0.0}}));

  json monat = mit(z, [](db::Verbindung& v) { return store::verbrauch_monat(v); });
  EXPECT_EQ(monat["aufrufe"], 2);
  EXPECT_EQ(monat["eingabe"], 12012);
  EXPECT_EQ(monat["ausgabe"], 3003);
  EXPECT_NEAR(monat["kosten_usd"].get<double>(), 0.0027, 1e-12);
}

TEST_F(KiTest, MonatssummeUndMonatsgrenze) {
  auto monat = [&] { return mit(z, [](db::Verbindung& v) { return store::verbrauch_monat(v); }); };
  EXPECT_EQ(jsontext::schreiben(monat()), R"({"aufrufe":0,"ausgabe":0,"eingabe":0,"kosten_usd":0})");
  mit(z, [](db::Verbindung& v) {
    store::ausfuehren(v,
                      "INSERT INTO ki_verbrauch(zeit,schritt,modell,eingabe,ausgabe,kosten_usd) VALUES"
                      "(strftime('%Y-%m-%dT%H:%M:%S', strftime('%Y-%m-01','now','localtime'), '-1 second'),'a','m',1,1,1.0),"
                      "(strftime('%Y-%m-01','now','localtime') || 'T00:00:00','b','m',2,3,0.5)");
  });
  EXPECT_EQ(jsontext::schreiben(monat()), R"({"aufrufe":1,"ausgabe":3,"eingabe":2,"kosten_usd":0.5})");
}

// Counts beyond the signed 64-bit range stay at its top, in each row and in
// the month's sums.
TEST_F(KiTest, RiesigeZaehlungenBleibenPositiv) {
  const std::string riesig = "18446744073709551615", knapp = "9223372036854775808";
  std::string antwort = FakeDienst::erfolg("/v1/chat/completions", "{\"x\":1}", 1, 2);
  antwort.replace(antwort.find("\"prompt_tokens\":1"), 17, "\"prompt_tokens\":" + riesig);
  antwort.replace(antwort.find("\"completion_tokens\":2"), 21, "\"completion_tokens\":" + knapp);
  for (int i = 0; i < 2; ++i) {
    fake.naechste("/v1/chat/completions", {200, antwort});
    ASSERT_TRUE(std::holds_alternative<json>(ki_aufruf_mit(z, einstellung("openai"), "test", "A", json("B"), 1000)));
  }
  const std::int64_t groesste = std::numeric_limits<std::int64_t>::max();
  json zeilen = verbrauch_zeilen();
  ASSERT_EQ(zeilen.size(), 2u);
  for (const auto& zeile : zeilen) {
    EXPECT_EQ(zeile["eingabe"], groesste);
    EXPECT_EQ(zeile["ausgabe"], groesste);
  }
  json monat = mit(z, [](db::Verbindung& v) { return store::verbrauch_monat(v); });
  EXPECT_EQ(monat["aufrufe"], 2);
  EXPECT_EQ(monat["eingabe"], groesste);
  EXPECT_EQ(monat["ausgabe"], groesste);
}

TEST_F(KiTest, DatenbankfehlerBeimAufruf) {
  // a lost usage row does not cost the answer
  mit(z, [](db::Verbindung& v) { store::ausfuehren(v, "DROP TABLE ki_verbrauch"); });
  KiErgebnis r = ki_aufruf_mit(z, einstellung("openai"), "test", "A", json("B"), 1000);
  EXPECT_TRUE(std::holds_alternative<json>(r));
  // unreadable settings end the call before any request
  std::size_t vorher = fake.anfragen().size();
  mit(z, [](db::Verbindung& v) { store::ausfuehren(v, "DROP TABLE einstellungen"); });
  r = ki_aufruf(z, "test", "A", json("B"), 1000);
  EXPECT_EQ(std::get<std::string>(r), "Beim Speichern ist etwas schiefgegangen. Bitte nochmal versuchen.");
  EXPECT_EQ(fake.anfragen().size(), vorher);
}

TEST_F(KiTest, StatusTeil) {
  json k = ki_status(z);
  EXPECT_EQ(k["anbieter"], "felsgrat");
  EXPECT_EQ(k["modell"], "claude-haiku-5-5");
  EXPECT_EQ(k["bereit"], true);
  EXPECT_EQ(k["fehlt"], nullptr);
  EXPECT_EQ(k["schluessel"], nullptr);
  EXPECT_EQ(k["schluessel_je"], json({{"agent", nullptr}, {"anthropic", nullptr}, {"felsgrat", nullptr}, {"openai", nullptr}}));
  EXPECT_EQ(k["anbieter_liste"][0], json({{"id", "felsgrat"}, {"name", "Über FELSGRAT"}}));
  EXPECT_EQ(k["modelle"].size(), 2u);
  EXPECT_EQ(k["modelle"][1], json({{"id", "claude-sonnet-5-5"}, {"name", "Sonnet 5.5 – genauer, teurer"}}));
  EXPECT_EQ(jsontext::schreiben(k["verbrauch"]), R"({"aufrufe":0,"ausgabe":0,"eingabe":0,"kosten_usd":0})");
}

}  // namespace
