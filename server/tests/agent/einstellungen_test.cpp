/*
 * Exercises the settings routes for agent accesses over the life of a key: created, listed, used,
 * tested, replaced and revoked. Requests go straight into the route table in process; only the
 * reachability check opens a real connection, to a small server run by the test. The central rule
 * is that a new key appears in one answer while the database keeps its hash, and agent::zugang
 * later matches the Bearer header against that. Tests that read the log must set MW_LOG and call
 * protokoll::einrichten before capturing, then undo both. The listening port belongs to the whole
 * process and outlives the test that sets it.
 */
#include "agent/einstellungen.hpp"

#include <httplib.h>

#include <regex>
#include <set>
#include <thread>

#include "agenthilfe.hpp"
#include "geheim/schluesselbund.hpp"
#include "basis/protokoll.hpp"
#include "http/ports.hpp"

namespace {

using json = nlohmann::json;
using agenthilfe::Agent;

const std::string ZUGANG = "/api/einstellungen/agent/zugang";

// Counting in sys_days carries over month and year ends, so one day after 31 January is 1
// February.
std::string datum_in_tagen(int n) {
  return datum_text(Datum{std::chrono::sys_days{heute()} + std::chrono::days{n}});
}

// Comparing the names as a set makes a test fail on an additional field as well as on a missing
// one.
std::set<std::string> schluessel_von(const json& o) {
  std::set<std::string> s;
  for (auto& [k, _] : o.items()) s.insert(k);
  return s;
}

TEST_F(Agent, ZugangAnlegenZeigtSchluesselEinmalUndSpeichertNurHash) {
  // The input is untidy on purpose: spaces around the name are trimmed, the repeated "read" counts
  // once and the unknown "admin" is dropped without an error. The remaining rights come back in
  // the fixed order of the rights list, not in the order sent.
  json a = erwarten(200, "POST", ZUGANG,
                    {{"name", "  Testprogramm  "},
                     {"rechte", {"vocabulary.write", "read", "read", "admin"}},
                     {"ablauf_tage", 30}});
  EXPECT_EQ(schluessel_von(a), (std::set<std::string>{"schluessel", "zugang"}));
  const std::string k = a["schluessel"];
  EXPECT_TRUE(std::regex_match(k, std::regex("^qmk_[0-9a-f]{40}$")));
  json zg = a["zugang"];
  EXPECT_EQ(zg["ablauf"], datum_in_tagen(30));
  EXPECT_EQ(zg["art"], "programm");
  EXPECT_EQ(zg["heimnetz"], false);
  EXPECT_EQ(zg["name"], "Testprogramm");
  EXPECT_EQ(zg["rechte"], json({"read", "vocabulary.write"}));
  EXPECT_EQ(zg["zuletzt"], nullptr);
  // The visible identifier is the first 12 characters, that is "qmk_" and 8 of the 40 hex digits,
  // followed by an ellipsis. It tells accesses apart without giving the key away.
  EXPECT_EQ(zg["kennung"], k.substr(0, 12) + "…");
  auto zeile = sql("SELECT hash, rechte FROM zugaenge WHERE id=?", {zg["id"].get<std::int64_t>()});
  EXPECT_EQ(zeile[0]["hash"], zugaenge::hash(k));
  EXPECT_EQ(zeile[0]["rechte"], "read,vocabulary.write");

  // neither the overview nor a later listing holds the key or its hash
  auto ue = rufen("GET", "/api/einstellungen/agent");
  EXPECT_EQ(ue.status, 200);
  EXPECT_EQ(ue.inhalt.find(k), std::string::npos);
  EXPECT_EQ(ue.inhalt.find(zugaenge::hash(k)), std::string::npos);
}

TEST_F(Agent, ZugangAnlegenAblehnungenUndAblaufTage) {
  // The bodies are raw text because a json object could not carry some of them, for example a name
  // given twice. Wrong types and missing fields yield 422, while well-formed input with unusable
  // content yields 400. Rights are not trimmed, so " read" is unknown and no right remains. The
  // number ending in 808 is 2^63, one more than a signed 64-bit integer can hold.
  struct Fall {
    std::string koerper;
    int status;
    json antwort;  // null: plain text; else the expected `fehler` or the ablauf
  } faelle[] = {
      {R"({"name":"   ","rechte":["read"]})", 400, "Bitte einen Namen angeben, etwa „OpenClaw“ oder „Claude Code“."},
      {R"({"name":"X","rechte":[" read"]})", 400, "Bitte mindestens ein Recht auswählen."},
      {R"({"name":"X"})", 422, nullptr},
      {R"({"rechte":["read"]})", 422, nullptr},
      {R"({"name":"X","rechte":"read"})", 422, nullptr},
      {R"({"name":"X","rechte":["read"],"heimnetz":1})", 422, nullptr},
      {R"({"name":"X","rechte":["read"],"ablauf_tage":30.0})", 422, nullptr},
      {R"({"name":"X","rechte":["read"],"ablauf_tage":9223372036854775808})", 422, nullptr},
      {R"({"name":"X","rechte":["read"],"ablauf_tage":"30"})", 422, nullptr},
      {R"({"name":"X","name":"Y","rechte":["read"]})", 422, nullptr},
  };
  const auto vorher = zahl("SELECT count(*) FROM zugaenge");
  for (const auto& f : faelle) {
    auto a = rufen("POST", ZUGANG, f.koerper);
    EXPECT_EQ(a.status, f.status) << f.koerper << " → " << a.inhalt;
    // The 422 answers are plain text and not a JSON object, so only their type is checked.
    if (f.antwort.is_null()) EXPECT_NE(a.typ.find("text/plain"), std::string::npos) << f.koerper;
    else EXPECT_EQ(json::parse(a.inhalt), json({{"fehler", f.antwort}})) << f.koerper;
  }
  // No refused request may leave a row behind.
  EXPECT_EQ(zahl("SELECT count(*) FROM zugaenge"), vorher);

  // The largest 64-bit number of days ends at the last day of year 9999 instead of overflowing.
  // Zero, negative numbers and null all mean that the access does not expire.
  struct Tage {
    std::string wert;
    json ablauf;
  } tage[] = {
      {"9223372036854775807", "9999-12-31"}, {"0", nullptr}, {"-5", nullptr}, {"null", nullptr}, {"1", datum_in_tagen(1)},
  };
  for (const auto& t : tage) {
    json a = erwarten(200, "POST", ZUGANG, json::parse(R"({"name":"X","rechte":["read"],"ablauf_tage":)" + t.wert + "}"));
    EXPECT_EQ(a["zugang"]["ablauf"], t.ablauf) << t.wert;
  }
  // the values in field order are the same record
  json arr = erwarten(200, "POST", ZUGANG, json::parse(R"(["Feld", ["exam.write"], true, null])"));
  // The array gives name, rechte, heimnetz and ablauf_tage by position.
  EXPECT_EQ(arr["zugang"]["name"], "Feld");
  EXPECT_EQ(arr["zugang"]["heimnetz"], true);
  // A name that is too long is cut to 60 characters, not refused.
  json lang = erwarten(200, "POST", ZUGANG, {{"name", std::string(70, 'n')}, {"rechte", {"read"}}});
  EXPECT_EQ(lang["zugang"]["name"], std::string(60, 'n'));
}

TEST_F(Agent, UebersichtHatZehnSchluessel) {
  // Only the stored value '1' switches this on. 'true' must read as off, which the test checks
  // first before it updates the row.
  ausfuehren("INSERT INTO einstellungen(schluessel,wert) VALUES('fern_an','true')");
  json o = erwarten(200, "GET", "/api/einstellungen/agent");
  EXPECT_EQ(schluessel_von(o),
            (std::set<std::string>{"adressen", "befehl", "claude_desktop", "claude_eingetragen", "heimnetz", "mcp_url",
                                   "port", "rechte", "sicherheitshinweis", "zugaenge"}));
  // Arrays compare in order, so this also fixes the sequence of the rights. The raw string needs
  // the delimiter j because the text contains a closing bracket directly followed by a quote,
  // which would end a plain one.
  EXPECT_EQ(o["rechte"], json::parse(R"j([
    {"id":"read","text":"Lesen: Kinder, Fächer, Stoff, Prüfungen und Lernstand"},
    {"id":"material.write","text":"Stoff schicken (wartet unter „Stoff“ auf eure Freigabe)"},
    {"id":"exam.write","text":"Prüfungen eintragen"},
    {"id":"vocabulary.write","text":"Vokabeln hinzufügen"}])j"));
  EXPECT_EQ(o["heimnetz"], false);
  EXPECT_EQ(o["sicherheitshinweis"], false);
  EXPECT_EQ(o["befehl"], nullptr);  // the tests run from the build tree
  EXPECT_EQ(o["claude_desktop"], false);
  EXPECT_EQ(o["claude_eingetragen"], false);
  EXPECT_TRUE(o["adressen"].is_array());
  EXPECT_EQ(o["port"], fern::aktiver_port(z));
  EXPECT_EQ(o["zugaenge"], json::array());
  ausfuehren("UPDATE einstellungen SET wert='1' WHERE schluessel='fern_an'");
  EXPECT_EQ(erwarten(200, "GET", "/api/einstellungen/agent")["heimnetz"], true);
  // Creating the folder alone changes claude_desktop; no configuration file is needed for it.
  std::filesystem::create_directories(claude_ordner());
  EXPECT_EQ(erwarten(200, "GET", "/api/einstellungen/agent")["claude_desktop"], true);
}

TEST_F(Agent, ErsetzenUndWiderrufen) {
  json a = zugang_neu({"read"});
  const auto id = a["zugang"]["id"].get<std::int64_t>();
  const std::string k = a["schluessel"];
  // Asks the same function that turns a Bearer header into an access, so the result shows whether
  // a key really works and not just what the row says.
  auto gilt = [&](const std::string& schluessel) {
    http::Kopfzeilen kopf;
    kopf.emplace("Authorization", "Bearer " + schluessel);
    return agent::zugang(z, kopf).has_value();
  };
  ASSERT_TRUE(gilt(k));
  json n = erwarten(200, "POST", ZUGANG + "/" + std::to_string(id) + "/ersetzen");
  EXPECT_EQ(schluessel_von(n), (std::set<std::string>{"schluessel", "zugang"}));
  EXPECT_NE(n["schluessel"], k);
  EXPECT_EQ(n["zugang"]["zuletzt"], nullptr);
  EXPECT_NE(n["zugang"]["kennung"], a["zugang"]["kennung"]);
  // Replacing takes effect at once: there is no period in which the old and the new key are both
  // accepted.
  EXPECT_FALSE(gilt(k));
  EXPECT_TRUE(gilt(n["schluessel"]));

  fehler(400, "Diesen Zugang gibt es nicht mehr.", "POST", ZUGANG + "/999999/ersetzen");
  // An id that is not a number is also answered with 400, just like an unknown one.
  EXPECT_EQ(rufen("POST", ZUGANG + "/abc/ersetzen").status, 400);
  json o = erwarten(200, "DELETE", ZUGANG + "/" + std::to_string(id));
  EXPECT_EQ(o["zugaenge"], json::array());
  EXPECT_FALSE(gilt(n["schluessel"]));
  // Deleting an id that does not exist is no error and returns the same overview, so a repeated
  // click does no harm.
  json o2 = erwarten(200, "DELETE", ZUGANG + "/999999");
  EXPECT_EQ(o2, o);
}

TEST_F(Agent, ClaudeZugangErsetzenZeigtKeinenSchluessel) {
  agent::claude_zugang(z);
  const std::string alt = agenthilfe::lesen(claude_schluessel_datei());
  ASSERT_EQ(alt.size(), 44u);
  const auto id = zahl("SELECT id FROM zugaenge WHERE art='claude'");
  auto a = rufen("POST", ZUGANG + "/" + std::to_string(id) + "/ersetzen");
  EXPECT_EQ(a.status, 200);
  // The whole body is compared: for the Claude access the new key goes to the key store alone, and
  // the answer holds neither the key nor the access.
  EXPECT_EQ(a.inhalt, R"({"schluessel":null})");
  const std::string neu = agenthilfe::lesen(claude_schluessel_datei());
  EXPECT_NE(neu, alt);
  EXPECT_EQ(sql("SELECT hash FROM zugaenge WHERE id=?", {id})[0]["hash"], zugaenge::hash(neu));

  // a row that cannot be read is an error answer, never the plain path
  ausfuehren("UPDATE zugaenge SET heimnetz='kaputt' WHERE id=?", {id});
  // The text in heimnetz makes the row unreadable. If that were taken for an ordinary access, the
  // answer would contain a fresh key and the key store would no longer match the row.
  auto kaputt = rufen("POST", ZUGANG + "/" + std::to_string(id) + "/ersetzen");
  EXPECT_EQ(kaputt.status, 400);
  EXPECT_EQ(kaputt.inhalt.find("qmk_"), std::string::npos) << kaputt.inhalt;
  EXPECT_EQ(agenthilfe::lesen(claude_schluessel_datei()), neu);
  // Makes the row readable again before the access is revoked.
  ausfuehren("UPDATE zugaenge SET heimnetz=0 WHERE id=?", {id});

  // revoking the Claude access removes its key from the key store
  json o = erwarten(200, "DELETE", ZUGANG + "/" + std::to_string(id));
  EXPECT_FALSE(std::filesystem::exists(claude_schluessel_datei()));
  EXPECT_EQ(o["claude_eingetragen"], false);
}

TEST_F(Agent, AlterSchluesselWirdBeimStartGesperrt) {
  // Without an agent_token row there is nothing to lock, and no notice is raised.
  EXPECT_FALSE(agent::beim_start(z));
  ausfuehren("INSERT INTO einstellungen(schluessel,wert) VALUES('agent_token','')");
  ::setenv("MW_LOG", "1", 1);
  // MW_LOG is picked up when logging is set up, so this call has to follow setenv. The counterpart
  // further down switches logging back for the tests that come after.
  protokoll::einrichten(konfiguration_lesen());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(agent::beim_start(z));
  const std::string log = testing::internal::GetCapturedStderr();
  ::unsetenv("MW_LOG");
  protokoll::einrichten(konfiguration_lesen());
  // A key every agent shared stopped working: that deserves a warning.
  EXPECT_NE(log.find(" warning Alter Agent-Schlüssel gesperrt (Umstellung auf eigene Zugänge)\n"), std::string::npos)
      << log;
  EXPECT_EQ(zahl("SELECT count(*) FROM einstellungen WHERE schluessel='agent_token'"), 0);
  EXPECT_EQ(erwarten(200, "GET", "/api/einstellungen/agent")["sicherheitshinweis"], true);
  // The row is gone after the first start, so a second start reports nothing new. The notice, in
  // contrast, stays until it is dismissed, and dismissing it twice is allowed.
  EXPECT_FALSE(agent::beim_start(z));
  EXPECT_EQ(erwarten(200, "DELETE", "/api/einstellungen/agent/hinweis")["sicherheitshinweis"], false);
  EXPECT_EQ(erwarten(200, "DELETE", "/api/einstellungen/agent/hinweis")["sicherheitshinweis"], false);
}

// A stand-in for the MCP endpoint that answers every POST /mcp with `status`.
class McpAttrappe {
 public:
  // The handler is registered before the server starts. It records what the request carried, so
  // that the test can check afterwards what was sent.
  explicit McpAttrappe(int status) : status_(status) {
    svr_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      auth_ = req.has_header("Authorization");
      origin_ = req.has_header("Origin");
      typ_ = req.get_header_value("Content-Type");
      res.status = status_;
      res.set_content("{}", "application/json");
    });
    // Binding happens here and not in the thread, so port_ is final before anyone can ask for it.
    // The system picks a free port, which avoids clashes between parallel test runs.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    t_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return, and only then can join() finish. Destroying a thread
  // that is still joinable would terminate the whole process.
  ~McpAttrappe() {
    svr_.stop();
    t_.join();
  }
  int port() const { return port_; }
  void status(int s) { status_ = s; }
  // These describe the latest request and are read once the route under test has answered.
  bool auth_ = false, origin_ = false;
  std::string typ_;

 private:
  // Atomic because the test changes the status while the server's threads read it.
  std::atomic<int> status_;
  httplib::Server svr_;
  int port_ = 0;
  std::thread t_;
};

TEST_F(Agent, SelbsttestOhneSchluesselUndOhneZuletzt) {
  json a = zugang_neu({"read"});
  const auto id = a["zugang"]["id"].get<std::int64_t>();
  const std::string pfad = ZUGANG + "/" + std::to_string(id) + "/pruefen";
  fehler(400, "Diesen Zugang gibt es nicht mehr.", "POST", ZUGANG + "/999999/pruefen");

  // through the route: the MCP server in process, the reading tools of a read key
  json t = erwarten(200, "POST", pfad);
  EXPECT_EQ(schluessel_von(t), (std::set<std::string>{"abgelaufen", "erreichbar", "initialisiert", "url", "werkzeuge"}));
  EXPECT_EQ(t["initialisiert"], true);
  EXPECT_EQ(t["werkzeuge"], json::parse(R"([
    {"name":"list_children","schreibt":false,"titel":"Kinder und Fächer"},
    {"name":"get_progress","schreibt":false,"titel":"Lernstand"},
    {"name":"list_material","schreibt":false,"titel":"Stoff"},
    {"name":"list_exams","schreibt":false,"titel":"Prüfungen"}])"));
  EXPECT_EQ(t["abgelaufen"], false);

  // without the in-process MCP server: nothing initialised, no tools
  http::Anfrage ohne = testhilfe::anfrage("POST", pfad, "", "");
  // The router normally takes the id from the path. This call goes past the router, so the id must
  // be set by hand.
  ohne.id = id;
  json leer = json::parse(agent::zugang_pruefen(z, ohne, {}).inhalt);
  EXPECT_EQ(leer["initialisiert"], false);
  EXPECT_EQ(leer["werkzeuge"], json::array());

  // with a dispatcher and catalogue: the identity comes from the row
  agent::McpInnen mcp;
  Zugang gesehen;
  // The self-test has to send exactly this initialize message. Keeping the access it passes along
  // allows the comparison with the database row below.
  mcp.bearbeiten = [&](const Zustand&, const Zugang& zg, const json& nachricht) -> std::optional<json> {
    gesehen = zg;
    EXPECT_EQ(nachricht, json::parse(R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{}})"));
    return json::parse(R"({"id":1,"jsonrpc":"2.0","result":{"serverInfo":{"name":"quarzmolch"}}})");
  };
  mcp.erlaubte_werkzeuge = [](const Zugang& zg) {
    json w = json::array();
    if (zg.darf("read")) w.push_back({{"name", "list_children"}, {"title", "Kinder und Fächer"},
                                      {"annotations", {{"readOnlyHint", true}}}});
    // Offered whatever the rights are, which shows that the self-test reports the catalogue as
    // given and does no filtering of its own.
    w.push_back({{"name", "add_exam"}, {"title", "Prüfung eintragen"}, {"annotations", {{"readOnlyHint", false}}}});
    // Without annotations a tool is reported as not writing; only an explicit readOnlyHint of
    // false sets schreibt to true.
    w.push_back({{"name", "ohne"}, {"title", "Ohne Hinweis"}});
    return w;
  };
  http::Anfrage anfrage = testhilfe::anfrage("POST", pfad, "", "");
  anfrage.id = id;
  auto antwort = agent::zugang_pruefen(z, anfrage, mcp);
  json m = json::parse(antwort.inhalt);
  EXPECT_EQ(m["initialisiert"], true);
  EXPECT_EQ(m["werkzeuge"], json::parse(R"([
    {"name":"list_children","schreibt":false,"titel":"Kinder und Fächer"},
    {"name":"add_exam","schreibt":true,"titel":"Prüfung eintragen"},
    {"name":"ohne","schreibt":false,"titel":"Ohne Hinweis"}])"));
  EXPECT_EQ(gesehen.id, id);
  EXPECT_EQ(gesehen.rechte, std::vector<std::string>{"read"});
  EXPECT_EQ(gesehen.kennung, a["zugang"]["kennung"]);

  // expiry: yesterday or an unreadable day counts as expired, today does not
  for (auto [ablauf, erwartet] : std::vector<std::pair<store::Wert, bool>>{
           {datum_in_tagen(-1), true}, {datum_in_tagen(0), false}, {std::string("01.01.2099"), true},
           {std::string("2099-13-01"), true}, {nullptr, false}}) {
    // Both unreadable values name the year 2099, so a lenient reading would take them as still
    // valid: one has the wrong format, the other a month 13. Null means no expiry. The self-test
    // answers 200 in each case and reports expiry only as a field.
    ausfuehren("UPDATE zugaenge SET ablauf=? WHERE id=?", {ablauf, id});
    EXPECT_EQ(erwarten(200, "POST", pfad)["abgelaufen"], erwartet);
  }
  // Testing an access is not using it, so none of the runs above may have set zuletzt.
  EXPECT_EQ(sql("SELECT zuletzt FROM zugaenge WHERE id=?", {id})[0]["zuletzt"], nullptr);
}

TEST_F(Agent, SelbsttestErreichbarkeitOhneProxy) {
  json a = zugang_neu({"read"});
  const std::string pfad = ZUGANG + "/" + a["zugang"]["id"].dump() + "/pruefen";
  // Another test in the same process may already have set the port, so the null URL can only be
  // expected while none is set.
  if (!listening_port()) EXPECT_EQ(erwarten(200, "POST", pfad)["url"], nullptr);
  McpAttrappe mcp(401);
  listening_port_setzen(static_cast<std::uint16_t>(mcp.port()));
  // A port that was set earlier stays in force. The self-test would then contact that one and not
  // this server, so there is nothing to check here.
  if (*listening_port() != mcp.port()) GTEST_SKIP() << "Port schon gesetzt";
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  // A request that obeyed the proxy variables would go to port 9 and not reach the test's server,
  // so "ok" below proves a direct connection.
  json t = erwarten(200, "POST", pfad);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_EQ(t["url"], "http://127.0.0.1:" + std::to_string(mcp.port()) + "/mcp");
  // The probe carries no key, so 401 is the good result: the endpoint is there and demands one. A
  // 200 without a key is reported as "offen", and a 500 as "aus".
  EXPECT_EQ(t["erreichbar"], "ok");
  EXPECT_FALSE(mcp.auth_);
  EXPECT_FALSE(mcp.origin_);
  EXPECT_EQ(mcp.typ_, "application/json");
  mcp.status(200);
  EXPECT_EQ(erwarten(200, "POST", pfad)["erreichbar"], "offen");
  mcp.status(500);
  EXPECT_EQ(erwarten(200, "POST", pfad)["erreichbar"], "aus");
  EXPECT_EQ(erwarten(200, "GET", "/api/einstellungen/agent")["mcp_url"], t["url"]);
}

}  // namespace

namespace {

TEST_F(Agent, SchluesselNurEinmalGezeigtNieProtokolliertNieGespeichert) {
  ::setenv("MW_LOG", "1", 1);
  protokoll::einrichten(konfiguration_lesen());
  testing::internal::CaptureStderr();
  std::vector<std::string> antworten;
  // Keeps every body passed through it for the search at the end, and hands the answer on so that
  // the call can still be checked in place.
  auto merken = [&](const http::Antwort& a) {
    antworten.push_back(a.inhalt);
    return a;
  };
  // In JSON these escapes are a real line break and the escape character that starts terminal
  // colour codes. Both reach the server inside the name.
  auto erste = merken(rufen("POST", ZUGANG, R"({"name":"Zeile\nNeu\u001b[31m","rechte":["read"]})"));
  ASSERT_EQ(erste.status, 200);
  json a = json::parse(erste.inhalt);
  const std::string k = a["schluessel"];
  const std::string id = a["zugang"]["id"].dump();
  antworten.clear();  // the one answer that may show it
  http::Kopfzeilen kopf;
  kopf.emplace("Authorization", "Bearer " + k);
  ASSERT_TRUE(agent::zugang(z, kopf));
  // The key is valid but has only "read". Asking for a right it lacks throws, unlike an unknown
  // key, for which agent::zugang returns an empty result.
  EXPECT_THROW(agent::zugang_mit_recht(z, kopf, "exam.write"), store::Fehler);
  // the ways in that take the key: the agent API and the MCP endpoint
  EXPECT_EQ(merken(rufen("GET", "/api/agent/info", "", k)).status, 200);
  EXPECT_EQ(merken(rufen("POST", "/api/agent/stoff", R"({"kind":null,"text":"x"})", k)).status, 403);
  // The MCP endpoint answers 200 even though the tool is not allowed for this key; that it was
  // refused is checked in the log below.
  EXPECT_EQ(merken(rufen("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"add_exam"}})", k))
                .status,
            200);
  merken(rufen("GET", "/api/einstellungen/agent"));
  merken(rufen("POST", ZUGANG + "/" + id + "/pruefen"));
  // Not passed through merken, since this answer is the one place where the second key has to
  // appear.
  auto zweite = rufen("POST", ZUGANG + "/" + id + "/ersetzen");
  const std::string k2 = json::parse(zweite.inhalt)["schluessel"];
  merken(rufen("GET", "/api/einstellungen/agent"));
  // kopf still carries the first key, which the replacement has made invalid.
  EXPECT_FALSE(agent::zugang(z, kopf));
  merken(rufen("DELETE", ZUGANG + "/" + id));
  std::string log = testing::internal::GetCapturedStderr();
  ::unsetenv("MW_LOG");
  protokoll::einrichten(konfiguration_lesen());

  EXPECT_NE(log.find("erzeugt, Rechte read"), std::string::npos) << log;
  EXPECT_NE(log.find("Werkzeug add_exam nicht erlaubt"), std::string::npos) << log;
  // a client-chosen name cannot break a log line
  EXPECT_NE(log.find("Zeile\\x0aNeu\\x1b[31m"), std::string::npos) << log;
  // The hashes are searched for as well, because they too belong neither in the log nor in an
  // answer.
  for (const std::string& geheim : {k, k2, zugaenge::hash(k), zugaenge::hash(k2)}) {
    EXPECT_EQ(log.find(geheim), std::string::npos);
    for (const auto& inhalt : antworten) EXPECT_EQ(inhalt.find(geheim), std::string::npos) << inhalt;
  }
  // the database holds hashes only
  for (const std::string& schluessel : {k, k2})
    for (const auto& datei : std::filesystem::recursive_directory_iterator(ordner.pfad()))
      if (datei.is_regular_file())
        EXPECT_EQ(agenthilfe::lesen(datei.path()).find(schluessel), std::string::npos) << datei.path();
}

}  // namespace

namespace {

TEST_F(Agent, FremdeSeitenErreichenDieEinstellungenNicht) {
  auto mit_kopf = [&](const std::string& methode, const std::string& ziel, const std::string& name,
                      const std::string& wert) {
    auto a = testhilfe::anfrage(methode, ziel, methode == "POST" ? R"({"name":"X","rechte":["read"]})" : "");
    // emplace does not overwrite an existing entry, so the request's own Host must go first for
    // the foreign one to count.
    if (name == "Host") a.kopf.erase("Host");
    a.kopf.emplace(name, wert);
    return r.behandeln(a);
  };
  EXPECT_EQ(mit_kopf("POST", ZUGANG, "Origin", "http://evil.example").status, 403);
  // No access with id 1 exists, and an unknown id would give 400. The 403 thus shows that the
  // origin is checked before the route looks anything up.
  EXPECT_EQ(mit_kopf("POST", ZUGANG + "/1/ersetzen", "Origin", "http://evil.example").status, 403);
  EXPECT_EQ(mit_kopf("GET", "/api/einstellungen/agent", "Host", "evil.example").status, 403);
  // The refused POST must not have created an access before it was turned away.
  EXPECT_EQ(zahl("SELECT count(*) FROM zugaenge"), 0);
  // The same request with a loopback origin succeeds, so the refusals above are due to the foreign
  // origin and not to the body or to an Origin header as such.
  EXPECT_EQ(mit_kopf("POST", ZUGANG, "Origin", "http://127.0.0.1:8794").status, 200);
}

}  // namespace
