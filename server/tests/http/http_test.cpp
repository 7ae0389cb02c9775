// The dispatch rules over a real loopback listener, with a small route set
// of its own.
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "http/http.hpp"
#include "netzhilfe.hpp"
#include "http/transport.hpp"
#include "start/server.hpp"
#include "testhilfe.hpp"

namespace {

using http::Koerper;
using json = nlohmann::json;

class Lauscher : public ::testing::Test {
 protected:
  void SetUp() override {
    z_ = testhilfe::zustand(ordner_);
    http::Routen r(z_);
    auto groesse = [](const Zustand&, const http::Anfrage& a) {
      return http::json_antwort({{"bytes", a.koerper.size()}, {"daten", a.daten}});
    };
    r.get("/t/{id}", [](const Zustand&, const http::Anfrage& a) { return http::json_antwort({{"id", a.id}}); });
    r.get("/name/{name}", [](const Zustand&, const http::Anfrage& a) { return http::json_antwort({{"name", a.name}}); });
    r.post("/t/{id}", groesse, Koerper::roh);
    r.post("/wert", groesse, Koerper::json_wert);
    r.put("/satz", groesse, Koerper::json_satz).passt = [](const json& j) {
      return j.is_object() && j.contains("an") && j["an"].is_boolean();
    };
    r.post("/roh", groesse, Koerper::roh);
    r.post("/gross", groesse, Koerper::roh).limit = http::LIMIT_QUELLEN;
    r.get("/abfrage", groesse).query_passt = [](const http::Anfrage& a) {
      auto f = a.query_wert("foto");
      return !f || *f == "true" || *f == "false";
    };
    r.get("/kaputt", [](const Zustand&, const http::Anfrage&) -> http::Antwort {
      throw std::runtime_error("geheimer Pfad /root/x");
    });
    r.del("/leer", [](const Zustand&, const http::Anfrage&) { return http::leer(); });
    r.post("/mcp", [](const Zustand&, const http::Anfrage&) { return http::leer(); });
    routen_ = std::make_shared<const http::Routen>(std::move(r));
    svr_ = http_server(routen_, true);
    port_ = static_cast<std::uint16_t>(svr_->bind_to_any_port("127.0.0.1"));
    ASSERT_GT(port_, 0);
    faden_ = std::thread([s = svr_] { s->listen_after_bind(); });
    while (!svr_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void TearDown() override {
    svr_->stop();
    faden_.join();
  }

  testhilfe::Ordner ordner_;
  Zustand z_;
  std::shared_ptr<const http::Routen> routen_;
  std::shared_ptr<http::Server> svr_;
  std::thread faden_;
  std::uint16_t port_ = 0;
};

TEST_F(Lauscher, RegelnDerVerteilung) {
  const std::string J = "Content-Type: application/json\r\n";
  struct Fall {
    const char* methode;
    const char* ziel;
    std::string koerper;
    std::string kopf;
    int status;
    const char* inhalt;  // nullptr: not checked; "" : must be empty
  } faelle[] = {
      {"GET", "/nirgends", "", "", 404, ""},
      {"GET", "/t/", "", "", 404, ""},
      {"GET", "/t/5/x", "", "", 404, ""},
      {"PUT", "/t/5", "{}", J, 405, ""},
      {"PUT", "/t/abc", "", "", 405, ""},
      {"DELETE", "/t/5", "", "", 405, ""},
      {"POST", "/abfrage", "", "", 405, ""},
      {"OPTIONS", "/t/5", "", "", 405, ""},
      {"GET", "/t/42", "", "", 200, R"({"id":42})"},
      {"GET", "/t/-9223372036854775808", "", "", 200, R"({"id":-9223372036854775808})"},
      {"GET", "/t/+7", "", "", 200, R"({"id":7})"},
      {"GET", "/t/abc", "", "", 400, nullptr},
      {"GET", "/t/9223372036854775808", "", "", 400, nullptr},
      {"GET", "/t/5a", "", "", 400, nullptr},
      {"GET", "/t/%205", "", "", 400, nullptr},
      {"GET", "/t/+-5", "", "", 400, nullptr},
      {"GET", "/t/++5", "", "", 400, nullptr},
      {"GET", "/t/-", "", "", 400, nullptr},
      {"GET", "/name/Geist.woff2", "", "", 200, R"({"name":"Geist.woff2"})"},
      {"GET", "/abfrage?foto=true", "", "", 200, nullptr},
      {"GET", "/abfrage?foto=ja", "", "", 400, nullptr},
      {"GET", "/abfrage?foto=true&foto=false", "", "", 400, nullptr},
      {"GET", "/abfrage?foto=true&foto=true", "", "", 400, nullptr},
      {"GET", "/abfrage?anders=1&anders=2", "", "", 400, nullptr},
      {"POST", "/wert", R"([1,"ä"])", J, 200, R"({"bytes":8,"daten":[1,"ä"]})"},
      {"POST", "/wert", "[1]", "Content-Type: application/json; charset=utf-8\r\n", 200, nullptr},
      {"POST", "/wert", "[1]", "Content-Type: application/ld+json\r\n", 200, nullptr},
      {"POST", "/wert", "[1]", "Content-Type: text/json\r\n", 415, nullptr},
      {"POST", "/wert", "[1]", "", 415, nullptr},
      {"POST", "/wert", "{", J, 400, nullptr},
      {"POST", "/wert", "", J, 400, nullptr},
      {"POST", "/wert", "[1] x", J, 400, nullptr},
      {"POST", "/wert", std::string("[1]\0", 4), J, 400, nullptr},
      {"POST", "/wert", std::string("{}\0{\"a\":1}", 10), J, 400, nullptr},
      {"POST", "/wert", "1e400", J, 400, nullptr},
      {"POST", "/wert", "\"\xff\"", J, 400, nullptr},
      {"POST", "/wert", std::string(129, '[') + std::string(129, ']'), J, 400, nullptr},
      {"POST", "/wert", std::string(128, '[') + std::string(128, ']'), J, 200, nullptr},
      {"PUT", "/satz", R"({"an":true})", J, 200, nullptr},
      {"PUT", "/satz", R"({"an":"ja"})", J, 422, nullptr},
      {"PUT", "/satz", R"({"aus":true})", J, 422, nullptr},
      {"PUT", "/satz", R"({"an":true,"an":false})", J, 422, nullptr},
      {"POST", "/roh", "{}", "Content-Encoding: gzip\r\n", 415, nullptr},
      {"DELETE", "/leer", "", "", 204, ""},
      {"GET", "/kaputt", "", "", 400, R"({"fehler":"Da ist etwas schiefgegangen. Bitte nochmal versuchen."})"},
  };
  netzhilfe::Verbindung v(port_);  // all on one kept-alive connection
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.methode) + " " + f.ziel);
    auto a = v.anfrage(f.methode, f.ziel, f.koerper, f.kopf);
    EXPECT_EQ(a.status, f.status);
    if (f.inhalt) EXPECT_EQ(a.inhalt, f.inhalt);
    for (const auto& [k, w] : a.kopf) {
      EXPECT_EQ(k.find("exception"), std::string::npos) << k;
      EXPECT_EQ(w.find("geheim"), std::string::npos) << w;
    }
    if (f.status == 400 && !f.inhalt) EXPECT_EQ(a.kopf["content-type"].rfind("text/plain", 0), 0u);
    // no `fehler` key in the readers' refusals
    if (f.status == 415 || f.status == 422) EXPECT_EQ(a.inhalt.find("fehler"), std::string::npos);
  }
}

TEST_F(Lauscher, KoerpergrenzeGenauUndVerbindungBleibtImTakt) {
  std::string genau(http::LIMIT_STANDARD, 'x');
  netzhilfe::Verbindung v(port_);
  auto a = v.anfrage("POST", "/roh", genau, "Content-Type: application/octet-stream\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.inhalt, R"({"bytes":2097152,"daten":null})");
  a = v.anfrage("POST", "/roh", genau + "y", "Content-Type: application/octet-stream\r\n");
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(v.anfrage("GET", "/t/1").inhalt, R"({"id":1})");

  // the same with a chunked body
  std::string gestueckelt = "POST /roh HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    char groesse[16];
    std::snprintf(groesse, sizeof groesse, "%zx\r\n", std::size_t{1024 * 1024});
    gestueckelt += groesse + std::string(1024 * 1024, 'c') + "\r\n";
  }
  gestueckelt += "0\r\n\r\n";
  v.senden(gestueckelt);
  EXPECT_EQ(v.lesen().status, 413);
  EXPECT_EQ(v.anfrage("GET", "/t/2").inhalt, R"({"id":2})");

  // a body sent to an unknown path is not read: answered, and the connection ends
  EXPECT_EQ(v.anfrage("POST", "/nirgends", std::string(100000, 'z'), "Content-Type: application/json\r\n").status, 404);
  EXPECT_THROW(v.anfrage("GET", "/t/3"), std::runtime_error);
}

TEST_F(Lauscher, GrosseRouteUndGlobaleGrenze) {
  // Both requests are built before connecting: building 80 MiB can take
  // longer than the server waits for a request on an idle connection.
  auto post = [](std::size_t n) {
    return "POST /gross HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
           "Content-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'q');
  };
  const std::string genau = post(http::LIMIT_QUELLEN);
  const std::string zu_viel = post(http::LIMIT_QUELLEN + 1);
  netzhilfe::Verbindung v(port_);
  v.senden(genau);
  auto a = v.lesen();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.inhalt, R"({"bytes":83886080,"daten":null})");
  v.senden(zu_viel);
  EXPECT_EQ(v.lesen().status, 413);
  EXPECT_EQ(v.anfrage("GET", "/t/4").inhalt, R"({"id":4})");
}

TEST_F(Lauscher, ExpectWirdVorDemKoerperEntschieden) {
  netzhilfe::Verbindung v(port_);
  v.senden("POST /roh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3000000\r\nExpect: 100-continue\r\n\r\n");
  auto a = v.lesen();
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.kopf["content-length"], std::to_string(a.inhalt.size()));
  EXPECT_EQ(a.inhalt, "Failed to buffer the request body: length limit exceeded");
  netzhilfe::Verbindung w(port_);
  w.senden("POST /t/5x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3000000\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(w.lesen().status, 400);
  netzhilfe::Verbindung x(port_);
  x.senden("PUT /t/5 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3000000\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(x.lesen().status, 405);
  netzhilfe::Verbindung y(port_);
  y.senden("POST /roh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(y.lesen().status, 100);
  y.senden("hallo");
  EXPECT_EQ(y.lesen().inhalt, R"({"bytes":5,"daten":null})");
}

TEST_F(Lauscher, FormularKoerperWieCurlErreichtDenHandler) {
  // curl --data-binary sends application/x-www-form-urlencoded by default
  httplib::Client c("127.0.0.1", port_);
  std::string daten(20000, 'a');
  auto r = c.Post("/roh", daten, "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"bytes":20000,"daten":null})");
}

TEST_F(Lauscher, HeadWieGetOhneInhalt) {
  netzhilfe::Verbindung v(port_);
  auto a = v.anfrage("HEAD", "/t/7");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf["content-type"], "application/json");
  EXPECT_EQ(v.anfrage("GET", "/t/8").inhalt, R"({"id":8})");
  EXPECT_EQ(v.anfrage("HEAD", "/roh").status, 405);
}

TEST_F(Lauscher, FalscheMethodeNenntDieMethodenDesPfads) {
  netzhilfe::Verbindung v(port_);
  const std::tuple<const char*, const char*, const char*> faelle[] = {
      {"PUT", "/t/5", "GET, HEAD, POST"},
      {"DELETE", "/abfrage", "GET, HEAD"},
      {"HEAD", "/roh", "POST"},
      {"GET", "/satz", "PUT"},
  };
  for (const auto& [methode, ziel, erlaubt] : faelle) {
    SCOPED_TRACE(std::string(methode) + " " + ziel);
    auto a = v.anfrage(methode, ziel);
    EXPECT_EQ(a.status, 405);
    EXPECT_EQ(a.kopf["allow"], erlaubt);
    EXPECT_EQ(a.inhalt, "");
  }
  auto a = v.anfrage("GET", "/nirgends");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.kopf.count("allow"), 0u);
}

TEST_F(Lauscher, LoopbackWaechter) {
  struct Fall {
    const char* methode;
    std::string kopf;
    int status;
  } faelle[] = {
      {"GET", "Host: evil.example\r\n", 403},
      {"GET", "Host: 127.0.0.1.evil.example\r\n", 403},
      {"GET", "Host: localhost:1234\r\n", 200},
      {"GET", "Host: [::1]:8794\r\n", 200},
      {"GET", "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n", 200},
      {"DELETE", "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n", 403},
      {"DELETE", "Host: 127.0.0.1\r\nOrigin: null\r\n", 403},
      {"DELETE", "Host: 127.0.0.1:8794\r\nOrigin: https://127.0.0.1:8794\r\n", 403},
      {"DELETE", "Host: 127.0.0.1\r\nOrigin: http://localhost.evil.example\r\n", 403},
      {"DELETE", "Host: 127.0.0.1\r\n", 204},
      // The Origin names the port the request went to, whichever own name it uses.
      {"DELETE", "Host: 127.0.0.1:8794\r\nOrigin: http://127.0.0.1:8794\r\n", 204},
      {"DELETE", "Host: 127.0.0.1:8794\r\nOrigin: http://localhost:8794\r\n", 204},
      {"DELETE", "Host: 127.0.0.1\r\nOrigin: http://localhost\r\n", 204},
      {"DELETE", "Host: 127.0.0.1:80\r\nOrigin: http://localhost\r\n", 204},
      {"DELETE", "Host: [::1]:8794\r\nOrigin: http://[::1]:8794\r\n", 204},
      // A page of another server on this machine.
      {"DELETE", "Host: 127.0.0.1:8794\r\nOrigin: http://localhost:3000\r\n", 403},
      {"DELETE", "Host: 127.0.0.1:8794\r\nOrigin: http://127.0.0.1:8795\r\n", 403},
      {"DELETE", "Host: 127.0.0.1:8794\r\nOrigin: http://127.0.0.1\r\n", 403},
      {"DELETE", "Host: 127.0.0.1\r\nOrigin: http://127.0.0.1:8794\r\n", 403},
      {"DELETE", "Host: localhost:8794\r\nOrigin: http://localhost:08794\r\n", 403},
      // MCP clients may name any port; a foreign host stays foreign.
      {"POST", "Host: 127.0.0.1:8794\r\nOrigin: http://localhost:3000\r\n", 204},
      {"POST", "Host: 127.0.0.1:8794\r\nOrigin: http://evil.example:8794\r\n", 403},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.kopf);
    netzhilfe::Verbindung v(port_);
    const std::string methode = f.methode;
    std::string ziel = methode == "GET" ? "/t/1" : methode == "POST" ? "/mcp" : "/leer";
    v.senden(methode + " " + ziel + " HTTP/1.1\r\n" + f.kopf + (methode == "POST" ? "Content-Length: 0\r\n" : "") + "\r\n");
    auto a = v.lesen();
    EXPECT_EQ(a.status, f.status);
    if (f.status == 403 && f.kopf.find("Origin") != std::string::npos) EXPECT_EQ(a.inhalt, "Origin nicht erlaubt");
  }
}

}  // namespace
