// The transport under many, idle, slow and malformed connections, with
// deadlines shortened through the instance's settings.
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "http/transport.hpp"
#include "netzhilfe.hpp"
#include "store/store.hpp"
#include "testhilfe.hpp"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Uhr = std::chrono::steady_clock;

// Has the server closed this socket? Waits up to `warten` for the end.
bool geschlossen(int fd, std::chrono::milliseconds warten) {
  auto ende = Uhr::now() + warten;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(ende - Uhr::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long>(rest, 0))) <= 0) return false;
    char b[4096];
    ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    if (Uhr::now() >= ende) return false;
  }
}

int verbinden(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in adr{};
  adr.sin_family = AF_INET;
  adr.sin_port = htons(port);
  adr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&adr), sizeof adr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class Transport : public ::testing::Test {
 protected:
  void starten(http::Einstellungen e = {}) {
    z_ = testhilfe::zustand(ordner_);
    http::Routen r(z_);
    r.get("/ping", [](const Zustand&, const http::Anfrage&) { return http::json_antwort({{"ok", true}}); });
    r.post("/roh", [](const Zustand&, const http::Anfrage& a) { return http::text_antwort(200, a.koerper); },
           http::Koerper::roh);
    r.get("/sofort", [](const Zustand&, const http::Anfrage&) { return http::leer(); }).sofort = true;
    r.get("/status/{id}", [](const Zustand&, const http::Anfrage& a) { return http::leer(static_cast<int>(a.id)); });
    r.post("/wert", [](const Zustand&, const http::Anfrage& a) { return http::json_antwort({{"n", a.daten.size()}}); },
           http::Koerper::json_wert);
    auto warten = [this](const Zustand&, const http::Anfrage&) {
      std::unique_lock l(m_);
      ++wartend_;
      cv_.notify_all();
      cv_.wait(l, [&] { return frei_; });
      return http::leer();
    };
    r.post("/lang", warten).dauert_lang = true;
    r.post("/kurz_aber_blockiert", warten);
    // Answered by the loop when the body asks for it, else by a worker.
    r.post("/versuch",
           [](const Zustand&, const http::Anfrage& a) {
             return http::json_antwort({{"wo", "arbeiter"}, {"daten", a.daten}});
           },
           http::Koerper::json_wert)
        .versuch = [](const Zustand&, const http::Anfrage& a) -> std::optional<http::Antwort> {
      if (a.daten.value("wirf", false)) throw std::runtime_error("kaputt");
      if (!a.daten.value("gleich", false)) return std::nullopt;
      return http::json_antwort({{"wo", "schleife"}});
    };
    svr_ = http_server(std::make_shared<const http::Routen>(std::move(r)), true, e);
    port_ = static_cast<std::uint16_t>(svr_->bind_to_any_port("127.0.0.1"));
    ASSERT_GT(port_, 0);
    faden_ = std::thread([s = svr_] { s->listen_after_bind(); });
    while (!svr_->is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    freigeben();
    if (svr_) svr_->stop();
    if (faden_.joinable()) faden_.join();
  }
  void freigeben() {
    std::lock_guard l(m_);
    frei_ = true;
    cv_.notify_all();
  }
  // Milliseconds for GET /ping on a fresh connection.
  double ping_ms() {
    auto t0 = Uhr::now();
    netzhilfe::Verbindung v(port_);
    auto a = v.anfrage("GET", "/ping");
    EXPECT_EQ(a.status, 200);
    return std::chrono::duration<double, std::milli>(Uhr::now() - t0).count();
  }

  testhilfe::Ordner ordner_;
  Zustand z_;
  std::shared_ptr<http::Server> svr_;
  std::thread faden_;
  std::uint16_t port_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  int wartend_ = 0;
  bool frei_ = false;
};

TEST_F(Transport, LangsameUndRuhendeVerbindungenHaltenNiemandenAuf) {
  http::Einstellungen e;
  e.kopf_frist = 2000ms;
  e.leerlauf = 1500ms;
  starten(e);
  constexpr int N = 200;
  // Each connection's deadline runs from its own moment: an idle one's from
  // its answer (which left after its request was sent and before it was read
  // here), a slow head's from its first byte. A busy machine shifts these
  // moments, so they are taken per connection, not once for all.
  std::vector<int> alle;
  std::vector<Uhr::time_point> frueh(2 * N), spaet(2 * N);
  for (int i = 0; i < N; ++i) {
    int fd = verbinden(port_);
    ASSERT_GE(fd, 0);
    std::string anfrage = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    frueh[i] = Uhr::now() + e.leerlauf;
    ASSERT_EQ(::send(fd, anfrage.data(), anfrage.size(), 0), static_cast<ssize_t>(anfrage.size()));
    alle.push_back(fd);
  }
  for (int i = 0; i < N; ++i) {  // each gets its answer and then idles
    char b[512];
    ASSERT_GT(::recv(alle[i], b, sizeof b, 0), 0);
    spaet[i] = Uhr::now() + e.leerlauf;
  }
  // One byte of a head at a time, every 200 ms: never complete. (Should the
  // first byte come late, the connection may end idle before it.)
  std::vector<Uhr::time_point> verbunden(2 * N);
  for (int i = N; i < 2 * N; ++i) {
    verbunden[i] = Uhr::now();
    alle.push_back(verbinden(port_));
    ASSERT_GE(alle.back(), 0);
  }
  std::atomic<bool> weiter{true};
  std::mutex erste_m;
  std::thread tropfen([&] {
    const std::string kopf = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Langsam: ";
    for (std::size_t i = 0; weiter.load(); ++i) {
      for (int j = N; j < 2 * N; ++j) {
        if (i == 0) {
          std::lock_guard l(erste_m);
          const auto jetzt = Uhr::now();
          spaet[j] = jetzt + e.kopf_frist;
          frueh[j] = jetzt - verbunden[j] < e.leerlauf - 200ms ? spaet[j] : verbunden[j] + e.leerlauf;
        }
        ::send(alle[j], &kopf[std::min(i, kopf.size() - 1)], 1, MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(200ms);
    }
  });

  // Fresh connections are answered while all 400 are held. The bound here
  // only shows that nobody waits for a deadline; the benchmark script
  // measures the latency itself.
  for (auto seit = Uhr::now(); Uhr::now() - seit < 800ms;) {
    EXPECT_LT(ping_ms(), 500.0);
    std::this_thread::sleep_for(20ms);
  }
  // When each was first seen closed; taken after the look, so never before
  // the close itself.
  std::vector<std::optional<Uhr::time_point>> zu(2 * N);
  const auto ende = Uhr::now() + e.kopf_frist + 5s;
  while (Uhr::now() < ende && std::any_of(zu.begin(), zu.end(), [](const auto& t) { return !t; })) {
    for (int i = 0; i < 2 * N; ++i)
      if (!zu[i] && geschlossen(alle[i], 0ms)) zu[i] = Uhr::now();
    std::this_thread::sleep_for(10ms);
  }
  weiter = false;
  tropfen.join();
  // Nothing was closed before its time, and everything by its deadline (with
  // room for a busy machine); the head deadline is a total, not renewed by
  // each byte.
  std::lock_guard l(erste_m);
  int zu_frueh = 0, offen = 0, zu_spaet = 0;
  for (int i = 0; i < 2 * N; ++i) {
    if (!zu[i]) ++offen;
    else if (*zu[i] < frueh[i]) ++zu_frueh;
    else if (*zu[i] > spaet[i] + 2s) ++zu_spaet;
  }
  EXPECT_EQ(zu_frueh, 0);
  EXPECT_EQ(offen, 0);
  EXPECT_EQ(zu_spaet, 0);
  EXPECT_LT(ping_ms(), 500.0);
  for (int fd : alle) ::close(fd);
}

TEST_F(Transport, LangsamerKoerperWirdGeschlossen) {
  http::Einstellungen e;
  e.koerper_fenster = 300ms;
  e.koerper_rate = 1000;
  starten(e);
  netzhilfe::Verbindung v(port_);
  v.senden("POST /roh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nerst");
  int fd = verbinden(port_);
  ::send(fd, "POST /roh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nerst", 64, 0);
  auto t0 = Uhr::now();
  EXPECT_TRUE(geschlossen(fd, 3000ms));
  EXPECT_GE(Uhr::now() - t0, 250ms);
  ::close(fd);
  // a body that keeps its rate is read to the end
  netzhilfe::Verbindung w(port_);
  w.senden("POST /roh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n");
  for (int i = 0; i < 5; ++i) {
    w.senden(std::string(200, 'a'));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(w.lesen().inhalt, std::string(1000, 'a'));
}

TEST_F(Transport, AeltesteRuhendeVerbindungWeichtBeiVollemHaus) {
  http::Einstellungen e;
  e.verbindungen = 4;
  e.schleifen = 1;  // each loop gives up its own oldest idle connection
  starten(e);
  std::vector<std::unique_ptr<netzhilfe::Verbindung>> alte;
  for (int i = 0; i < 4; ++i) {
    alte.push_back(std::make_unique<netzhilfe::Verbindung>(port_));
    EXPECT_EQ(alte.back()->anfrage("GET", "/ping").status, 200);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(netzhilfe::Verbindung(port_).anfrage("GET", "/ping").status, 200);
  EXPECT_THROW(alte[0]->anfrage("GET", "/ping"), std::runtime_error);
  for (int i = 2; i < 4; ++i) EXPECT_EQ(alte[i]->anfrage("GET", "/ping").status, 200);
}

TEST_F(Transport, LangeHandlerNehmenDenAnderenKeinenFaden) {
  http::Einstellungen e;
  e.arbeiter = 2;
  starten(e);
  std::vector<std::unique_ptr<netzhilfe::Verbindung>> lange;
  for (int i = 0; i < 6; ++i) {
    lange.push_back(std::make_unique<netzhilfe::Verbindung>(port_));
    lange.back()->senden("POST /lang HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  }
  {
    std::unique_lock l(m_);
    ASSERT_TRUE(cv_.wait_for(l, 5s, [&] { return wartend_ == 6; }));
  }
  EXPECT_LT(ping_ms(), 500.0);
  // Unmarked routes share the ordinary pool: two blocked handlers fill it,
  // and the pool does not grow past its ceiling.
  netzhilfe::Verbindung k1(port_), k2(port_);
  k1.senden("POST /kurz_aber_blockiert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  k2.senden("POST /kurz_aber_blockiert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  {
    std::unique_lock l(m_);
    ASSERT_TRUE(cv_.wait_for(l, 5s, [&] { return wartend_ == 8; }));
  }
  int fd = verbinden(port_);
  std::string ping = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, ping.data(), ping.size(), 0);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0);
  freigeben();
  EXPECT_EQ(::poll(&p, 1, 2000), 1);
  ::close(fd);
  for (auto& v : lange) EXPECT_EQ(v->lesen().status, 204);
}

TEST_F(Transport, VersuchAufDerSchleifeOderBeimArbeiter) {
  http::Einstellungen e;
  e.arbeiter = 2;
  starten(e);
  const std::string json_typ = "Content-Type: application/json\r\n";
  // The ordinary pool is full ...
  netzhilfe::Verbindung k1(port_), k2(port_);
  k1.senden("POST /kurz_aber_blockiert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  k2.senden("POST /kurz_aber_blockiert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  {
    std::unique_lock l(m_);
    ASSERT_TRUE(cv_.wait_for(l, 5s, [&] { return wartend_ == 2; }));
  }
  // ... yet a try that answers, fails or refuses the body is answered by the loop.
  netzhilfe::Verbindung v(port_);
  auto a = v.anfrage("POST", "/versuch", R"({"gleich":true})", json_typ);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.inhalt, R"({"wo":"schleife"})");
  a = v.anfrage("POST", "/versuch", R"({"wirf":true})", json_typ);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.inhalt, R"({"fehler":")" + std::string(store::INTERN_TEXT) + R"("})");
  a = v.anfrage("POST", "/versuch", "{", json_typ);
  EXPECT_EQ(a.status, 400);
  // A large body is never read on the loop: it waits for a worker.
  netzhilfe::Verbindung gross(port_);
  const std::string viel = R"({"gleich":true})" + std::string(http::VERSUCH_GROESSTER_KOERPER, ' ');
  gross.senden("POST /versuch HTTP/1.1\r\nHost: 127.0.0.1\r\n" + json_typ +
               "Content-Length: " + std::to_string(viel.size()) + "\r\n\r\n" + viel);
  // A try that declines waits for a worker, which gets the body as read.
  const std::string spaeter = R"({"gleich":false})";
  v.senden("POST /versuch HTTP/1.1\r\nHost: 127.0.0.1\r\n" + json_typ +
           "Content-Length: " + std::to_string(spaeter.size()) + "\r\n\r\n" + spaeter);
  pollfd p[2] = {{v.fd(), POLLIN, 0}, {gross.fd(), POLLIN, 0}};
  EXPECT_EQ(::poll(p, 2, 200), 0);
  freigeben();
  a = v.lesen();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.inhalt, R"({"daten":{"gleich":false},"wo":"arbeiter"})");
  a = gross.lesen();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.inhalt, R"({"daten":{"gleich":true},"wo":"arbeiter"})");
  EXPECT_EQ(k1.lesen().status, 204);
  EXPECT_EQ(k2.lesen().status, 204);
}

TEST_F(Transport, RoheKoerperUnveraendertJedenInhaltstyps) {
  starten();
  const std::string koerper =
      "--x\r\nContent-Disposition: form-data; name=\"datei\"; filename=\"a.csv\"\r\n\r\nHund;dog\r\n--x--\r\n";
  for (const char* typ : {"multipart/form-data; boundary=x", "application/x-www-form-urlencoded",
                          "multipart/form-data", "text/plain"}) {
    SCOPED_TRACE(typ);
    netzhilfe::Verbindung v(port_);
    auto a = v.anfrage("POST", "/roh", koerper, std::string("Content-Type: ") + typ + "\r\n");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.inhalt, koerper);
  }
}

// Every status the program answers with goes out with its reason phrase.
TEST_F(Transport, JederStatusMitSeinemGrund) {
  starten();
  const std::pair<int, const char*> faelle[] = {
      {200, "OK"},
      {202, "Accepted"},
      {204, "No Content"},
      {303, "See Other"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {413, "Payload Too Large"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
  };
  for (const auto& [status, grund] : faelle) {
    SCOPED_TRACE(status);
    netzhilfe::Verbindung v(port_);
    v.senden("GET /status/" + std::to_string(status) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string ein;
    char b[512];
    for (ssize_t n; ein.find("\r\n") == std::string::npos && (n = ::recv(v.fd(), b, sizeof b, 0)) > 0;)
      ein.append(b, static_cast<std::size_t>(n));
    EXPECT_EQ(ein.substr(0, ein.find("\r\n")), "HTTP/1.1 " + std::to_string(status) + " " + grund);
  }
}

// Mis-framed requests: 400 and the connection closed, never a served route,
// never a wait.
TEST_F(Transport, KaputteRahmenBekommen400) {
  starten();
  const std::string H = "Host: 127.0.0.1\r\n";
  const std::string faelle[] = {
      "POST /roh HTTP/1.1\r\n" + H + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
      "POST /roh HTTP/1.1\r\n" + H + "Content-Length: 3\r\nContent-Length: 40\r\n\r\nabcGET /ping HTTP/1.1\r\n\r\n",
      "GET /ping HTTP/1.1\r\n" + H + "Host: 127.0.0.1\r\n\r\n",
      "POST /roh HTTP/1.1\r\n" + H + "Origin: http://127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n",
      "POST /roh HTTP/1.1\r\n" + H + "Content-Length: -3\r\n\r\nabc",
      "POST /roh HTTP/1.1\r\n" + H + "Content-Length: 900000000\r\n\r\nabc",
      "POST /roh HTTP/1.1\r\n" + H + "Content-Length: 18446744073709551617\r\n\r\n",
      "POST /roh HTTP/1.1\r\n" + H + "Content-Length: drei\r\n\r\nabc",
      "POST /roh HTTP/1.1\r\n" + H + "Content-Length: 0x3\r\n\r\nabc",
      "POST /roh HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      "POST /roh HTTP/1.1\r\n" + H + "Transfer-Encoding: identity\r\n\r\n",
      "POST /roh HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
      "POST /roh HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n",
      "GET ping HTTP/1.1\r\n" + H + "\r\n",
      "GET http://127.0.0.1/ping HTTP/1.1\r\n" + H + "\r\n",
      "GET * HTTP/1.1\r\n" + H + "\r\n",
      "GET /ping HTTP/1.1 extra\r\n" + H + "\r\n",
      "GET /ping HTTP/9.9\r\n" + H + "\r\n",
      "GET /ping\r\n" + H + "\r\n",
      "GET /ping HTTP/1.1\r\n" + H + " gefaltet\r\n\r\n",
      "GET /ping HTTP/1.1\r\n" + H + "X Y: z\r\n\r\n",
      "GET /ping HTTP/1.1\r\n" + H + "X: a\x00"s "b\r\n\r\n",
      "GET /p\x00"s "ing HTTP/1.1\r\n" + H + "\r\n",
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n"s,
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f);
    netzhilfe::Verbindung v(port_);
    v.senden(f);
    netzhilfe::Antwort a;
    ASSERT_NO_THROW(a = v.lesen());
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.kopf["connection"], "close");
    EXPECT_THROW(v.lesen(), std::runtime_error);  // closed, nothing served after it
  }
}

// Random damage to valid requests: every connection gets an answer or is
// closed within the deadline, and the server keeps answering.
TEST_F(Transport, ZufaelligBeschaedigteAnfragen) {
  http::Einstellungen e;
  e.kopf_frist = 300ms;
  e.leerlauf = 300ms;
  e.koerper_fenster = 300ms;
  starten(e);
  const std::string vorlagen[] = {
      "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "POST /roh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhallo",
      "POST /roh HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhallo\r\n0\r\n\r\n",
  };
  std::mt19937 zufall(12);
  std::vector<int> offen;
  for (int i = 0; i < 300; ++i) {
    std::string s = vorlagen[zufall() % 3];
    for (int j = 0, n = 1 + static_cast<int>(zufall() % 4); j < n; ++j) {
      std::size_t pos = zufall() % s.size();
      switch (zufall() % 3) {
        case 0: s[pos] = static_cast<char>(zufall() % 256); break;
        case 1: s.erase(pos, 1); break;
        default: s.insert(pos, 1, static_cast<char>(zufall() % 256)); break;
      }
    }
    int fd = verbinden(port_);
    ASSERT_GE(fd, 0);
    ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    offen.push_back(fd);
  }
  for (int fd : offen) {
    // An answer (or the end) comes within the deadlines; then the idle end.
    EXPECT_TRUE(geschlossen(fd, 3000ms));
    ::close(fd);
  }
  EXPECT_LT(ping_ms(), 500.0);
}

// A worker's answer puts the connection up for another read; the pipelined
// request after it is answered on the loop, and the end of its input closes
// it in the same turn. (An ASan build shows a connection used after it was
// freed.)
TEST_F(Transport, PipelineMitHalbemSchliessen) {
  http::Einstellungen e;
  e.schleifen = 1;
  starten(e);
  const std::string zwei =
      "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /sofort HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < 400; ++i) {
    int fd = verbinden(port_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, zwei.data(), zwei.size(), MSG_NOSIGNAL), static_cast<ssize_t>(zwei.size()));
    ::shutdown(fd, SHUT_WR);
    std::string alles;
    char b[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 3000) == 1) {
      ssize_t n = ::recv(fd, b, sizeof b, 0);
      if (n <= 0) break;
      alles.append(b, static_cast<std::size_t>(n));
    }
    ::close(fd);
    ASSERT_NE(alles.find("HTTP/1.1 200"), std::string::npos) << alles;
    ASSERT_NE(alles.find("HTTP/1.1 204"), std::string::npos) << alles;
  }
  EXPECT_LT(ping_ms(), 500.0);
}

// Refused for where it goes: answered at once, the body never read, the
// connection closed. A malformed head with more input behind it: the answer
// arrives whole, not lost to a reset.
TEST_F(Transport, AbgelehnteKoerperBleibenUngelesen) {
  starten();
  for (const char* ziel : {"POST /nirgends", "PUT /roh"}) {
    SCOPED_TRACE(ziel);
    netzhilfe::Verbindung v(port_);
    auto t0 = Uhr::now();
    v.senden(std::string(ziel) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3000000\r\n\r\n" +
             std::string(1000, 'x'));
    auto a = v.lesen();
    EXPECT_EQ(a.status, std::string(ziel) == "PUT /roh" ? 405 : 404);
    EXPECT_EQ(a.kopf["connection"], "close");
    EXPECT_TRUE(geschlossen(v.fd(), 3000ms));
    EXPECT_LT(Uhr::now() - t0, 2500ms);
  }
  netzhilfe::Verbindung v(port_);
  v.senden("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\x01b\r\n\r\n" + std::string(200'000, 'y'));
  std::this_thread::sleep_for(100ms);
  netzhilfe::Antwort a;
  ASSERT_NO_THROW(a = v.lesen());
  EXPECT_EQ(a.status, 400);
}

TEST_F(Transport, JedeAdresseNurEinigeVerbindungen) {
  http::Einstellungen e;
  e.je_adresse = 3;
  e.schleifen = 1;  // accepted in the order they came
  starten(e);
  std::vector<std::unique_ptr<netzhilfe::Verbindung>> drei;
  for (int i = 0; i < 3; ++i) drei.push_back(std::make_unique<netzhilfe::Verbindung>(port_));
  int vierte = verbinden(port_);
  ASSERT_GE(vierte, 0);
  EXPECT_TRUE(geschlossen(vierte, 2000ms));
  ::close(vierte);
  drei.pop_back();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(netzhilfe::Verbindung(port_).anfrage("GET", "/ping").status, 200);
  EXPECT_EQ(drei[0]->anfrage("GET", "/ping").status, 200);
}

TEST_F(Transport, VollesHausNimmtErstUnfertigeKoepfe) {
  http::Einstellungen e;
  e.verbindungen = 4;
  e.schleifen = 1;
  starten(e);
  netzhilfe::Verbindung ruhend(port_);
  EXPECT_EQ(ruhend.anfrage("GET", "/ping").status, 200);
  std::vector<int> langsam;
  for (int i = 0; i < 3; ++i) {
    langsam.push_back(verbinden(port_));
    ::send(langsam.back(), "GET /ping HTTP/1.1\r\n", 20, MSG_NOSIGNAL);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(netzhilfe::Verbindung(port_).anfrage("GET", "/ping").status, 200);
  EXPECT_TRUE(geschlossen(langsam[0], 1000ms));
  EXPECT_EQ(ruhend.anfrage("GET", "/ping").status, 200);
  for (int fd : langsam) ::close(fd);
}

// Bodies held in memory share one budget: a body that does not fit is
// refused before it is read; once the first is done the next fits.
TEST_F(Transport, KoerperTeilenEinenSpeicherrahmen) {
  http::Einstellungen e;
  e.koerper_speicher = 1024 * 1024;
  starten(e);
  const std::string kopf = "POST /roh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 700000\r\n\r\n";
  // The first body's share is booked before its 100 Continue is sent: waiting
  // for that, not for a while, keeps a busy machine from serving the second
  // head first.
  netzhilfe::Verbindung erste(port_);
  erste.senden("POST /roh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 700000\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_EQ(erste.lesen().status, 100);
  erste.senden(std::string(1000, 'a'));
  netzhilfe::Verbindung zweite(port_);
  zweite.senden(kopf);
  auto a = zweite.lesen();
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.inhalt, http::ausgelastet().inhalt);
  erste.senden(std::string(699'000, 'a'));
  EXPECT_EQ(erste.lesen().inhalt.size(), 700000u);
  netzhilfe::Verbindung dritte(port_);
  dritte.senden(kopf + std::string(700000, 'b'));
  EXPECT_EQ(dritte.lesen().status, 200);
}

// The value a JSON body is read into counts against the same budget: one
// that would take more than is left is refused while it is built, and what
// a value took is given back with its answer.
TEST_F(Transport, WerteVonJsonKoerpernTeilenDenSpeicherrahmen) {
  http::Einstellungen e;
  e.koerper_speicher = 3 << 20;
  starten(e);
  auto leere_felder = [](int n) {
    std::string s = "[";
    for (int i = 1; i < n; ++i) s += "[],";
    return s + "[]]";
  };
  const std::string J = "Content-Type: application/json\r\n";
  netzhilfe::Verbindung v(port_);
  // 1.5 MB of text, some 30 MB of value
  auto a = v.anfrage("POST", "/wert", leere_felder(500'000), J);
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.inhalt, http::ausgelastet().inhalt);
  // 60 KB of text, more than a megabyte of value: read
  netzhilfe::Verbindung w(port_);
  EXPECT_EQ(w.anfrage("POST", "/wert", leere_felder(20'000), J).inhalt, R"({"n":20000})");
  // and given back: a body of two thirds of the budget fits next to nothing
  a = w.anfrage("POST", "/roh", std::string(2 << 20, 'r'), "Content-Type: application/octet-stream\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.inhalt.size(), 2u << 20);
}

TEST_F(Transport, AnhaltenSchliesstDieTuerSofort) {
  starten();
  netzhilfe::Verbindung ruhend(port_);
  EXPECT_EQ(ruhend.anfrage("GET", "/ping").status, 200);
  auto t0 = Uhr::now();
  svr_->stop();
  faden_.join();
  EXPECT_LT(Uhr::now() - t0, 2s);
  EXPECT_EQ(verbinden(port_), -1);
}

}  // namespace
