// The MCP door and dispatcher: Origin and key before anything else, the
// answers a client sees on the wire, and the dispatcher's reply shapes with
// a stand-in tool runner.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/agenthilfe.hpp"
#include "mcp/endpunkt.hpp"
#include "mcp/katalog.hpp"

namespace {

using json = nlohmann::json;

// A key with all four rights can be refused only because of the tool name, which the dispatcher
// test uses for unknown tools.
const std::vector<std::string> ALLE{"read", "material.write", "exam.write", "vocabulary.write"};

// Sends complete requests through the router on a real database. mcp() takes the full way a worker
// takes, schleife() the short way of the event loop; where both answer, the answers must agree.
class Endpunkt : public agenthilfe::Agent {
 protected:
  // nullopt leaves a header out, which is not the same as an empty one: a request without Origin
  // passes, one with an empty Origin gets 403.
  http::Antwort mcp(const std::string& koerper, const std::optional<std::string>& schluessel,
                    const std::optional<std::string>& origin = std::nullopt,
                    const std::string& typ = "application/json") {
    auto a = testhilfe::anfrage("POST", "/mcp", koerper, typ);
    if (schluessel) a.kopf.emplace("Authorization", "Bearer " + *schluessel);
    if (origin) a.kopf.emplace("Origin", *origin);
    return r.behandeln(a);
  }
  // The same request as the event loop tries it first; nothing: a worker must.
  std::optional<http::Antwort> schleife(const std::string& koerper, const std::optional<std::string>& schluessel,
                                        const std::optional<std::string>& origin = std::nullopt) {
    auto a = testhilfe::anfrage("POST", "/mcp", koerper);
    if (schluessel) a.kopf.emplace("Authorization", "Bearer " + *schluessel);
    if (origin) a.kopf.emplace("Origin", *origin);
    auto v = r.vorpruefen(a, a.koerper.size());
    // A refusal is already the final answer. The route may be dereferenced only after this check.
    if (v.abgelehnt) return v.abgelehnt;
    return r.versuchen(*v.route, a);
  }
  // Each call creates a further access with exactly these rights and returns its key in plain
  // form.
  std::string schluessel(const std::vector<std::string>& rechte) {
    return zugang_neu(rechte)["schluessel"].get<std::string>();
  }
};

const std::string PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string UNBEFUGT = R"({"fehler":"Quarzmolch-Schlüssel fehlt, stimmt nicht oder ist abgelaufen."})";

TEST_F(Endpunkt, RefusesForeignOriginsBeforeTheKeyAndMissingOrWrongKeys) {
  std::string k = schluessel({"read"});
  for (std::string o : {"http://evil.example", "null", "", "http://localhost.evil.com", "https://127.0.0.1",
                        "http://[::1]:8794", "http://localhost@evil.com"}) {
    // Every origin is tried without a key and with a valid one. A 403 in both cases shows the
    // order: if the key were checked first, the request without one would get 401.
    for (auto key : {std::optional<std::string>(), std::optional<std::string>(k)}) {
      auto a = mcp(PING, key, o);
      EXPECT_EQ(a.status, 403) << o;
      EXPECT_EQ(a.inhalt, "Origin nicht erlaubt") << o;
    }
  }
  // No key, a well-formed but unknown key and a malformed one must give the same bytes, so the
  // answer does not tell which of the three it was.
  for (auto key : {std::optional<std::string>(), std::optional<std::string>("qmk_" + std::string(40, '0')),
                   std::optional<std::string>("falsch")}) {
    auto a = mcp(PING, key);
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.typ, "application/json");
    EXPECT_EQ(a.inhalt, UNBEFUGT);
  }
  // A revoked key no longer opens the door.
  json neu = zugang_neu({"read"}, "Weg");
  // The access is deleted by its id, then the key handed out at creation is tried again.
  erwarten(200, "DELETE", "/api/einstellungen/agent/zugang/" + std::to_string(neu["zugang"]["id"].get<int>()));
  EXPECT_EQ(mcp(PING, neu["schluessel"].get<std::string>()).status, 401);
}

TEST_F(Endpunkt, AnswersOneMessagePerRequest) {
  std::string k = schluessel({"read"});
  for (auto o : {std::optional<std::string>(), std::optional<std::string>("http://localhost:3000"),
                 std::optional<std::string>("http://127.0.0.1:8794/x")}) {
    auto a = mcp(PING, k, o);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.typ, "application/json");
    // Compared as text, not as parsed JSON: nlohmann's default object sorts its keys, so id comes
    // before jsonrpc.
    EXPECT_EQ(a.inhalt, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  }
  // A message without an id gets no reply body, so the status is 202 and there is no content type
  // either.
  auto n = mcp(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", k);
  EXPECT_EQ(n.status, 202);
  EXPECT_EQ(n.inhalt, "");
  EXPECT_EQ(n.typ, "");
  // These bodies are valid JSON but no objects, so they reach the dispatcher's side and get a
  // JSON-RPC error. Broken JSON, further down, is answered earlier and in plain text.
  for (std::string koerper : {"[" + PING + "]", std::string(R"("x")"), std::string("7"), std::string("null")}) {
    auto a = mcp(koerper, k);
    EXPECT_EQ(a.status, 400) << koerper;
    EXPECT_EQ(a.inhalt,
              R"({"error":{"code":-32600,"message":"Invalid Request: batches are not supported"},"id":null,"jsonrpc":"2.0"})");
  }
  // Body rules of the route table come first, key or not, in the plain
  // texts MCP clients know.
  auto text = [](const http::Antwort& a) { return std::to_string(a.status) + " " + a.typ + " " + a.inhalt; };
  EXPECT_EQ(text(mcp(PING, k, std::nullopt, "text/plain")),
            "415 text/plain; charset=utf-8 Expected request with `Content-Type: application/json`");
  // No key and no content type: 415 instead of 401 shows that the media type is checked before the
  // key.
  EXPECT_EQ(text(mcp(PING, std::nullopt, std::nullopt, "")),
            "415 text/plain; charset=utf-8 Expected request with `Content-Type: application/json`");
  // One byte over 2 MiB. A body of spaces is no JSON either, so 413 also shows that the size is
  // checked before the parser runs.
  EXPECT_EQ(text(mcp(std::string(2 * 1024 * 1024 + 1, ' '), k)),
            "413 text/plain; charset=utf-8 Failed to buffer the request body: length limit exceeded");
  // The third body is an empty object followed by a NUL byte. The explicit length 3 is needed,
  // since a plain literal would end at the NUL and leave valid JSON. No key is sent, so 400
  // instead of 401 puts parsing before the key check.
  for (std::string kaputt : {std::string("{"), std::string("[1] x"), std::string("{}\0", 3)}) {
    auto a = mcp(kaputt, std::nullopt);
    EXPECT_EQ(a.status, 400) << kaputt;
    EXPECT_EQ(a.typ, "text/plain; charset=utf-8");
    const std::string anfang = "Failed to parse the request body as JSON: ";
    EXPECT_EQ(a.inhalt.rfind(anfang, 0), 0u) << a.inhalt;
    EXPECT_GT(a.inhalt.size(), anfang.size()) << "the reader's description follows";
  }
  // JSON allows trailing spaces, so the ping can be padded to exactly 2097152 bytes, the largest
  // body that is still accepted.
  std::string voll = PING + std::string(2 * 1024 * 1024 - PING.size(), ' ');
  EXPECT_EQ(mcp(voll, k).status, 200);
  // Every other method is refused, naming only the one that is served.
  for (const char* methode : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    auto g = r.behandeln(testhilfe::anfrage(methode, "/mcp", "", ""));
    EXPECT_EQ(g.status, 405) << methode;
    EXPECT_EQ(g.inhalt, "") << methode;
    // The whole header list is compared, so one more header on the 405 answer would fail here too.
    EXPECT_EQ(g.kopf, (std::vector<std::pair<std::string, std::string>>{{"Allow", "POST"}})) << methode;
  }
}

TEST_F(Endpunkt, ToolsOutsideTheKeysRightsAreRefusedAndNothingIsWritten) {
  // The child has to exist. Otherwise add_exam would fail for want of a child even with the right,
  // and the second half of the test could not store anything.
  erwarten(200, "POST", "/api/kinder", {{"name", "Anna"}, {"schulstufe", 3}});
  std::string k = schluessel({"read"});
  auto a = mcp(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"add_exam","arguments":)"
               R"({"subject":"Mathematik","date":"2099-05-04"}}})",
               k);
  // A refused tool is no transport error: HTTP stays 200 and the refusal is a tool result with
  // isError set, which the client can show to its model.
  ASSERT_EQ(a.status, 200);
  json j = json::parse(a.inhalt);
  EXPECT_EQ(j["result"]["isError"], true);
  EXPECT_EQ(j["result"]["content"][0]["text"],
            "This Quarzmolch key may not use 'add_exam'. The family can grant it in Quarzmolch → Einstellungen → KI "
            "→ Mit Quarzmolch chatten. / Dieser Schlüssel darf das nicht.");
  EXPECT_FALSE(j["result"].contains("structuredContent"));
  EXPECT_EQ(zahl("SELECT count(*) FROM pruefungen"), 0);

  json liste = json::parse(mcp(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})", k).inhalt);
  std::vector<std::string> namen;
  for (const auto& t : liste["result"]["tools"]) namen.push_back(t["name"]);
  // The order is that of the catalogue, and tools that need another right are left out, not
  // marked.
  EXPECT_EQ(namen, (std::vector<std::string>{"list_children", "get_progress", "list_material", "list_exams"}));

  // With the right the same call stores the exam.
  std::string alle = schluessel(ALLE);
  json b = json::parse(mcp(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"add_exam",)"
                           R"("arguments":{"subject":"mathematik","date":"2099-05-04"}}})",
                           alle)
                           .inhalt);
  EXPECT_EQ(b["result"]["isError"], false) << b.dump();
  // The call said "mathematik"; the reply carries the spelling stored for the subject.
  EXPECT_EQ(b["result"]["structuredContent"]["subject"], "Mathematik");
  EXPECT_EQ(zahl("SELECT count(*) FROM pruefungen"), 1);
}

// Both parts are pasted in unescaped, so argumente must itself be valid JSON and werkzeug must not
// contain quotes or backslashes.
std::string aufruf(const std::string& werkzeug, const std::string& argumente = "{}") {
  return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + werkzeug + R"(","arguments":)" +
         argumente + "}}";
}

TEST_F(Endpunkt, TheEventLoopAnswersReadingToolsLikeAWorkerAndLeavesTheRest) {
  erwarten(200, "POST", "/api/kinder", {{"name", "Anna"}, {"schulstufe", 3}});
  std::string k = schluessel({"read"});
  std::string nur_schreiben = schluessel({"exam.write"});
  // Besides four successful reads the list holds two failures, an unknown child and a key without
  // the read right. The loop has to finish those itself as well, instead of passing them on.
  for (const auto& [koerper, key] : std::vector<std::pair<std::string, std::string>>{
           {aufruf("list_children"), k},
           {aufruf("list_exams", R"({"include_past":true})"), k},
           {aufruf("list_material", R"({"child":"Anna"})"), k},
           {aufruf("get_progress"), k},
           {aufruf("list_exams", R"({"child":"Niemand"})"), k},
           {aufruf("list_exams"), nur_schreiben}}) {
    SCOPED_TRACE(koerper);
    auto gleich = schleife(koerper, key);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(gleich);
    // Reading changes nothing in the database, so the same request can be sent a second time and
    // must give the same status, type and body.
    auto spaeter = mcp(koerper, key);
    EXPECT_EQ(gleich->status, spaeter.status);
    EXPECT_EQ(gleich->typ, spaeter.typ);
    EXPECT_EQ(gleich->inhalt, spaeter.inhalt);
  }
  // Door checks hold on the loop too.
  EXPECT_EQ(schleife(aufruf("list_children"), k, "http://evil.example")->status, 403);
  auto ohne = schleife(aufruf("list_children"), std::nullopt);
  EXPECT_EQ(ohne->status, 401);
  EXPECT_EQ(ohne->inhalt, UNBEFUGT);
  // An unknown key is refused on the loop at once; an empty result here would mean a worker had
  // been asked for.
  EXPECT_EQ(schleife(aufruf("list_children"), "qmk_" + std::string(40, '0'))->status, 401);
  // Writing tools, the intake and the other methods go to a worker.
  for (const std::string& koerper :
       {aufruf("add_exam", R"({"subject":"Mathematik","date":"2099-05-04"})"), aufruf("add_material"), PING,
        std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
        std::string(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), "[" + PING + "]"})
    EXPECT_FALSE(schleife(koerper, k)) << koerper;

  // While the database is busy the loop does not wait for it.
  testhilfe::Besetzt besetzt(z);
  EXPECT_FALSE(schleife(aufruf("list_children"), k));
  besetzt.freigeben();
  EXPECT_TRUE(schleife(aufruf("list_children"), k));
}

TEST(Origin, OnlyLoopbackOverPlainHttp) {
  // After the host must come the end, a colon or a slash; a dot or an @ would make it a different
  // host. What follows the colon need not be a number ("abc" passes), but a tab or a byte above
  // 0x7F is refused. Scheme and host are compared with case. No Origin at all passes, an empty one
  // does not.
  struct Fall {
    std::optional<std::string> origin;
    bool passt;
  } faelle[] = {
      {std::nullopt, true},
      {"http://127.0.0.1", true},
      {"http://localhost", true},
      {"http://localhost:abc", true},
      {"http://127.0.0.1/pfad", true},
      {"http://localhost.evil", false},
      {"http://localhost@evil.com", false},
      {"http://[::1]", false},
      {"https://127.0.0.1", false},
      {"HTTP://localhost", false},
      {"http://LOCALHOST", false},
      {"null", false},
      {"", false},
      {"http://localhost:80\t", false},
      {"http://localhost:\x80", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(mcp::origin_passt(f.origin), f.passt) << f.origin.value_or("(keiner)");
}

TEST(Protokoll, ControlCharactersOfClientTextAreEscaped) {
  // Each control character becomes \x and two upper-case hex digits: newline 0x0A, escape 0x1B and
  // delete 0x7F. The printable rest of the colour sequence stays.
  EXPECT_EQ(mcp::fuer_protokoll("add\nexam\x1b[31m\x7f"), "add\\x0Aexam\\x1B[31m\\x7F");
  // The bytes of umlauts and typographic quotes lie above 0x7F and must come through unchanged.
  EXPECT_EQ(mcp::fuer_protokoll("Prüfung „x“"), "Prüfung „x“");
}

// The dispatcher with a stand-in runner: reply shapes, no database.
class Dispatcher : public ::testing::Test {
 protected:
  // Must stay declared before z, which is built from it. Members are destroyed in reverse order,
  // so the folder also outlives the state.
  testhilfe::Ordner ordner;
  Zustand z = testhilfe::zustand(ordner);
  // Records what reaches the runner. An empty list proves that the dispatcher stopped a call
  // before it.
  std::vector<std::pair<std::string, json>> aufrufe;
  // Returned for every call until a test assigns another outcome.
  mcp::Ausgang naechster = mcp::Ausgang::ok(json::object());

  // Calls the dispatcher directly, without HTTP, Origin or key check; the access is made up on the
  // spot from the rights given. An empty result means that no reply is to be sent.
  std::optional<json> senden(const json& n, std::vector<std::string> rechte = {"read"}) {
    Zugang zg;
    zg.name = "Test";
    zg.kennung = "qmk_00000000…";
    zg.rechte = std::move(rechte);
    return mcp::bearbeiten(z, n, zg, [this](const Zustand&, const std::string& name, const json& arg) {
      aufrufe.emplace_back(name, arg);
      return naechster;
    });
  }
  // A null params is left out of the message altogether, so such a test covers absent params, not
  // "params": null. The id is always set, even when it is null.
  static json nachricht(json id, const std::string& methode, json params = nullptr) {
    json n = {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", methode}};
    if (!params.is_null()) n["params"] = std::move(params);
    return n;
  }
};

TEST_F(Dispatcher, CopiesTheIdAndAnswersNothingWithoutOne) {
  // The presence of the id decides, not its value: null and 0 are answered like any other id, and
  // the type comes back unchanged.
  for (json id : {json(7), json("abc"), json(nullptr), json(0)})
    EXPECT_EQ(senden(nachricht(id, "ping")), json({{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object()}}));
  EXPECT_FALSE(senden({{"jsonrpc", "2.0"}, {"method", "ping"}}));
  // Arrays and bare strings give no reply here; over HTTP the same bodies end in status 400.
  EXPECT_FALSE(senden(json::array({nachricht(1, "ping")})));
  EXPECT_FALSE(senden("ping"));
  EXPECT_FALSE(senden({{"jsonrpc", "2.0"},
                       {"method", "tools/call"},
                       {"params", {{"name", "list_children"}}}}));
  // The tools/call above had no id. It is not just left unanswered, the tool is not run either.
  EXPECT_TRUE(aufrufe.empty());
}

TEST_F(Dispatcher, InitializeAnswersASupportedVersion) {
  // Three versions are echoed back. Everything else falls back to 2025-06-18: a later version, a
  // number, an array in place of the object, or no params.
  struct Fall {
    json params;
    std::string version;
  } faelle[] = {
      {{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
      {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
      {{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
      {{{"protocolVersion", "2025-11-25"}}, "2025-06-18"},
      {{{"protocolVersion", 20250326}}, "2025-06-18"},
      {nullptr, "2025-06-18"},
      {json::array({"2025-03-26"}), "2025-06-18"},
  };
  for (const auto& f : faelle) {
    // Has to be a copy. The reply is a temporary that ends with this statement, so a reference
    // into it would dangle.
    json r = senden(nachricht(1, "initialize", f.params)).value()["result"];
    EXPECT_EQ(r["protocolVersion"], f.version) << f.params.dump();
    EXPECT_EQ(r["capabilities"], json::parse(R"({"tools":{"listChanged":false}})"));
    // The version is the one of the running state, so this test needs no change when the program's
    // version does.
    EXPECT_EQ(r["serverInfo"], json({{"name", "quarzmolch"}, {"title", "Quarzmolch"}, {"version", z.version}}));
    std::string text = r["instructions"];
    EXPECT_EQ(text.rfind("Quarzmolch is a learning app for Austrian pupils aged 10–14 (Mittelschule", 0), 0u);
    EXPECT_TRUE(text.ends_with("Talk to the user in German."));
  }
}

TEST_F(Dispatcher, ListsOnlyTheToolsTheRightsAllow) {
  auto namen = [&](std::vector<std::string> rechte) {
    std::vector<std::string> n;
    // Held in a variable: a temporary reply would end before the loop runs.
    const json antwort = senden(nachricht(1, "tools/list", {{"cursor", "x"}}), rechte).value();
    for (const auto& t : antwort["result"]["tools"]) n.push_back(t["name"]);
    return n;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(namen({"read", "exam.write"}), (V{"list_children", "get_progress", "list_material", "list_exams", "add_exam"}));
  EXPECT_EQ(namen({"exam.write"}), V{"add_exam"});
  // Rights are compared exactly. Other case, a trailing space or an empty string unlocks nothing
  // and raises no error.
  EXPECT_EQ(namen({"Read", "read ", ""}), V{});
  EXPECT_EQ(namen({}), V{});
  // The catalogue sets the order, not the rights: add_material stands between two reading tools
  // although its right comes later in ALLE's list of reads and writes.
  EXPECT_EQ(namen(ALLE), (V{"list_children", "get_progress", "list_material", "add_material", "list_exams",
                             "add_exam", "add_vocabulary"}));
}

TEST_F(Dispatcher, ToolCallsWrapTheOutcomeAndRefuseUnknownNames) {
  naechster = mcp::Ausgang::ok({{"children", json::array({{{"name", "Anna"}}})}});
  json ok = senden(nachricht(1, "tools/call", {{"name", "list_children"}})).value()["result"];
  ASSERT_EQ(aufrufe.size(), 1u);
  // The call had no arguments; the runner gets an empty object, so a tool need not handle their
  // absence.
  EXPECT_EQ(aufrufe[0].second, json::object());
  EXPECT_EQ(ok["isError"], false);
  EXPECT_EQ(ok["structuredContent"], naechster.wert);
  // The text part is the same value as structuredContent, printed with an indent of two, for
  // clients that read only text.
  EXPECT_EQ(ok["content"], json::array({{{"type", "text"}, {"text", naechster.wert.dump(2)}}}));

  naechster = mcp::Ausgang::fehler("Child not found. Children: Anna");
  json schlecht =
      senden(nachricht(2, "tools/call", {{"name", "get_progress"}, {"arguments", "x"}})).value()["result"];
  // Arguments of the wrong type are handed on as they are. Checking them is the tool's task, not
  // the dispatcher's.
  EXPECT_EQ(aufrufe[1].second, "x");
  // The full comparison also shows that a failure carries no structuredContent.
  EXPECT_EQ(schlecht, json::parse(R"({"content":[{"type":"text","text":"Child not found. Children: Anna"}],"isError":true})"));

  // No name, wrong case, an unknown name and a number. All rights are held, yet each gets the text
  // for a right not granted.
  for (json params : {json::object(), json({{"name", "List_children"}}), json({{"name", "delete_all"}}), json({{"name", 5}})}) {
    // A name that is absent or no string appears in the refusal as an empty one: may not use ''.
    std::string name = params.contains("name") && params["name"].is_string() ? params["name"].get<std::string>() : "";
    json r = senden(nachricht(3, "tools/call", params), ALLE).value()["result"];
    EXPECT_EQ(r["isError"], true);
    EXPECT_EQ(r["content"][0]["text"].get<std::string>().rfind("This Quarzmolch key may not use '" + name + "'.", 0), 0u)
        << r.dump();
  }
  // Still the two calls from above, so none of the four refused ones reached the runner.
  EXPECT_EQ(aufrufe.size(), 2u);
}

TEST_F(Dispatcher, OtherMethodsAreUnknown) {
  // Method names are compared with case, and an empty one leaves nothing after the colon. Unlike a
  // refused tool, an unknown method is a JSON-RPC error, not a result.
  for (std::string m : {"resources/list", "prompts/list", "Ping", ""}) {
    json r = senden(nachricht(5, m)).value();
    EXPECT_EQ(r, json({{"jsonrpc", "2.0"}, {"id", 5}, {"error", {{"code", -32601}, {"message", "Unknown method: " + m}}}}));
  }
  // A client's reply (id, no method) is an unknown method too.
  EXPECT_EQ(senden({{"jsonrpc", "2.0"}, {"id", 9}, {"result", json::object()}}).value()["error"]["message"],
            "Unknown method: ");
}

TEST(Katalog, MatchesTheStoredCatalogueAndIsNewOnEveryCall) {
  // Read from the source tree, so the working directory does not matter. A change to a tool's
  // name, text or schema has to be made in katalog.json as well.
  std::ifstream ein(std::string(MW_QUELLE) + "/server/tests/mcp/katalog.json");
  json erwartet = json::parse(ein);
  json a = mcp::werkzeuge();
  EXPECT_EQ(a, erwartet) << a.dump(2);
  // Changes this copy. If werkzeuge() handed out shared data, the next call would return the
  // altered name.
  a[0]["name"] = "geändert";
  EXPECT_EQ(mcp::werkzeuge(), erwartet);
  EXPECT_EQ(mcp::schreibend(), json::parse(
                                   R"({"destructiveHint":false,"idempotentHint":false,"openWorldHint":false,"readOnlyHint":false})"));
  EXPECT_EQ(mcp::recht("add_vocabulary"), "vocabulary.write");
  // Names must match exactly; a trailing space gives no right at all, which callers have to treat
  // as a refusal.
  EXPECT_FALSE(mcp::recht("list_children "));
  EXPECT_FALSE(mcp::recht(""));
}

TEST(Katalog, TextArgumentsAreTrimmedStrings) {
  // Trimming goes beyond ASCII: the title ends in a no-break space, and "leer" holds an
  // ideographic space. Spaces between words stay.
  json o = {{"title", " \n Wort mit Leer\u00a0 \n"}, {"leer", "  \u3000"}, {"zahl", 5}, {"nichts", nullptr}};
  EXPECT_EQ(mcp::text(o, "title"), "Wort mit Leer");
  // Blank, not a string, null and absent all look the same to the caller: no text.
  for (auto k : {"leer", "zahl", "nichts", "fehlt"}) EXPECT_FALSE(mcp::text(o, k)) << k;
  // Arguments that are no object give nothing instead of throwing, which matters because the
  // dispatcher passes them on unchecked.
  EXPECT_FALSE(mcp::text(json::array({"title"}), "title"));
  EXPECT_FALSE(mcp::text("title", "title"));
}

}  // namespace
