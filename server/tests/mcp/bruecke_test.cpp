// The stdio bridge's own answers: lines that are not JSON (or not UTF-8), no
// key, an address that must not receive the key, and a program that cannot
// be reached. Forwarding to a running program is checked end to end by the
// MCP client test.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "geheim/schluesselbund.hpp"
#include "mcp/bruecke.hpp"
#include "testhilfe.hpp"

namespace {

using json = nlohmann::json;

// Runs the whole bridge in memory: a test passes its input lines as one string and gets the reply
// lines back parsed. A key or an agent.json exists in the temporary folder only when the test puts
// it there.
class Bruecke : public ::testing::Test {
 protected:
  testhilfe::Ordner ordner;
  int starts = 0;

  // Gives one element per output line, so the size checks also prove which input lines stayed
  // unanswered. A reply that is not valid JSON on its own line makes the parse throw.
  std::vector<json> laufen(const std::string& eingabe) {
    std::istringstream ein(eingabe);
    std::ostringstream aus;
    mcp::Brueckenwerte w;
    w.versuche = 3;
    w.pause = std::chrono::milliseconds(1);
    w.programm_starten = [this] { ++starts; };
    mcp::bruecke(ordner.pfad() / "merkwerk.db", ein, aus, w);
    std::vector<json> zeilen;
    std::istringstream gelesen(aus.str());
    for (std::string z; std::getline(gelesen, z);) zeilen.push_back(json::parse(z));
    // getline accepts a last line without its newline, so the loop above cannot notice an
    // unfinished reply; this check does.
    EXPECT_TRUE(aus.str().empty() || aus.str().back() == '\n');
    return zeilen;
  }
  void agent_json(const std::string& url) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // bridge runs.
    std::ofstream(ordner.pfad() / "agent.json") << json({{"port", 8794}, {"url", url}}).dump();
  }
};

TEST_F(Bruecke, AnswersLinesThatAreNotJsonAndGoesOn) {
  // Four lines: blanks, an open brace, two bytes that are not UTF-8, and an empty line. The blank
  // ones are skipped, which leaves two errors.
  auto z = laufen("   \n{\n\xff\xfe\n\n");
  ASSERT_EQ(z.size(), 2u);
  for (const auto& e : z) {
    EXPECT_EQ(e["id"], nullptr);
    EXPECT_EQ(e["jsonrpc"], "2.0");
    EXPECT_EQ(e["error"]["code"], -32700);
    EXPECT_TRUE(e["error"]["message"].is_string());
  }
  EXPECT_EQ(starts, 0);
}

TEST_F(Bruecke, WithoutKeyOnlyRequestsGetTheNotConnectedText) {
  auto z = laufen(R"({"jsonrpc":"2.0","id":7,"method":"ping"})" "\n"
                  R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                  R"([{"jsonrpc":"2.0","id":8,"method":"ping"}])" "\n");
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0], json({{"jsonrpc", "2.0"}, {"id", 7}, {"error", {{"code", -32000}, {"message", mcp::TEXT_NICHT_VERBUNDEN}}}}));
  EXPECT_EQ(starts, 0);
}

TEST_F(Bruecke, SendsTheKeyToNoOtherAddressAndStartsTheProgramOnce) {
  // A false result means the key was stored. Without it the run would end in the not-connected
  // answer of the test above.
  ASSERT_FALSE(schluesselbund::schreiben(ordner.pfad(), "mcp-claude", "qmk_" + std::string(40, 'a')));
  agent_json("http://192.0.2.1:8794/mcp");
  auto z = laufen(R"({"jsonrpc":"2.0","id":"a","method":"ping"})" "\n"
                  R"({"jsonrpc":"2.0","id":null,"method":"ping"})" "\n");
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(z[0]["id"], "a");
  EXPECT_EQ(z[1]["id"], nullptr);
  EXPECT_EQ(z[1]["error"], json({{"code", -32000}, {"message", mcp::TEXT_LAEUFT_NICHT}}));
  // Two requests fail, yet the start hook runs once for the whole session.
  EXPECT_EQ(starts, 1);
}

TEST(Adresse, OnlyThisMachinesMcpEndpoint) {
  for (std::string ok : {"http://127.0.0.1:8794/mcp", "http://localhost:1/mcp", "http://localhost:65535/mcp"})
    EXPECT_TRUE(mcp::adresse_erlaubt(ok)) << ok;
  // Ports 1 and 65535 pass above, 0 and 65536 fail here. The port must be given, in plain digits,
  // and nothing may follow /mcp.
  for (std::string nein :
       {"http://192.0.2.1:8794/mcp", "https://127.0.0.1:8794/mcp", "http://127.0.0.1:8794/mcp?x=1",
        "http://127.0.0.1:8794/mcp#f", "http://user@127.0.0.1:8794/mcp", "http://127.0.0.1:0/mcp",
        "http://127.0.0.1:65536/mcp", "http://127.0.0.1:+80/mcp", "http://127.0.0.1/mcp", "http://127.0.0.1:8794/",
        "http://127.0.0.1:8794/mcp/", "http://localhost.evil:80/mcp", "http://[::1]:8794/mcp", ""})
    EXPECT_FALSE(mcp::adresse_erlaubt(nein)) << nein;
}

}  // namespace
