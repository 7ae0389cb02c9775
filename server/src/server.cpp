#include "server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <httplib.h>

#include "http.hpp"
#include "mcp.hpp"
#include "protokoll.hpp"
#include "routen.hpp"

namespace {

std::atomic<std::uint16_t> LISTENING_PORT{0};

constexpr std::uint16_t STANDARD_PORT = 8794;
// Bodies beyond this are refused by the library itself, which then drops the
// connection. It lies a little above the largest route limit, so that a body
// just over a route's limit is still drained and answered 413 on a
// connection that stays usable.
constexpr std::size_t GLOBALE_GRENZE = http::LIMIT_QUELLEN + 1024 * 1024;

void socket_optionen(socket_t s) {
  int ja = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &ja, sizeof ja);
}

http::Anfrage anfrage_aus(const httplib::Request& req, bool loopback) {
  http::Anfrage a;
  a.methode = req.method;
  http::ziel_setzen(a, req.target);
  for (const auto& [k, v] : req.headers) a.kopf.emplace(k, v);
  a.loopback = loopback;
  return a;
}

std::optional<std::size_t> erklaerte_laenge(const httplib::Request& req) {
  if (::strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0) return std::nullopt;
  auto cl = req.get_header_value("Content-Length");
  if (cl.empty()) return 0;
  auto n = http::zahl_lesen(cl);
  if (!n || *n < 0) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

void schreiben(const http::Antwort& a, httplib::Response& res) {
  res.status = a.status;
  for (const auto& [k, v] : a.kopf) res.set_header(k, v);
  if (!a.typ.empty())
    res.set_content(a.inhalt, a.typ);
  else
    res.body.clear();
}

}  // namespace

std::optional<std::uint16_t> listening_port() {
  std::uint16_t p = LISTENING_PORT.load(std::memory_order_acquire);
  if (p == 0) return std::nullopt;
  return p;
}

void listening_port_setzen(std::uint16_t port) {
  std::uint16_t leer = 0;
  LISTENING_PORT.compare_exchange_strong(leer, port, std::memory_order_release, std::memory_order_relaxed);
}

void aufgabe_starten(std::string name, std::function<void()> fn) {
  std::thread([name = std::move(name), fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      protokoll::fehler("Interner Fehler: " + name + ": " + e.what());
    } catch (...) {
      protokoll::fehler("Interner Fehler: " + name);
    }
  }).detach();
}

std::shared_ptr<httplib::Server> http_server(std::shared_ptr<const http::Routen> routen, bool loopback) {
  auto svr = std::make_shared<httplib::Server>();
  svr->new_task_queue = [] { return new httplib::ThreadPool(64); };
  svr->set_socket_options(socket_optionen);
  svr->set_payload_max_length(GLOBALE_GRENZE);
  // The library's default closes a kept-alive connection after 5 requests.
  svr->set_keep_alive_max_count(1000);

  // Decisions that need no body are made before the client sends it.
  svr->set_expect_100_continue_handler([routen, loopback](const httplib::Request& req, httplib::Response& res) {
    auto a = anfrage_aus(req, loopback);
    auto v = routen->vorpruefen(a, erklaerte_laenge(req));
    if (!v.abgelehnt) return 100;
    schreiben(*v.abgelehnt, res);
    // The library sends this answer without a length of its own; without one
    // the client waits for the connection to close to find the body's end.
    res.set_header("Content-Length", std::to_string(res.body.size()));
    return v.abgelehnt->status;
  });

  // Requests without a body are answered here, before the library looks for
  // a handler of its own (it would answer 400 for a method it has none for).
  svr->set_pre_routing_handler([routen, loopback](const httplib::Request& req, httplib::Response& res) {
    auto laenge = erklaerte_laenge(req);
    if (!laenge || *laenge > 0) return httplib::Server::HandlerResponse::Unhandled;
    auto a = anfrage_aus(req, loopback);
    auto v = routen->vorpruefen(a, 0);
    schreiben(v.abgelehnt ? *v.abgelehnt : routen->ausfuehren(*v.route, a), res);
    return httplib::Server::HandlerResponse::Handled;
  });

  // Requests with a body: the body is counted against the route's limit while
  // it is read, and drained after a refusal so the connection stays in step.
  auto mit_koerper = [routen, loopback](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& leser) {
    auto a = anfrage_aus(req, loopback);
    auto v = routen->vorpruefen(a, erklaerte_laenge(req));
    std::size_t grenze = v.route ? v.route->limit : 0;
    bool zu_gross = false;
    std::size_t gelesen = 0;
    leser([&](const char* daten, std::size_t n) {
      gelesen += n;
      if (gelesen > GLOBALE_GRENZE) return false;  // give up the connection
      if (!v.abgelehnt && !zu_gross) {
        if (a.koerper.size() + n > grenze) {
          zu_gross = true;
          a.koerper.clear();
          a.koerper.shrink_to_fit();
        } else {
          a.koerper.append(daten, n);
        }
      }
      return true;
    });
    if (v.abgelehnt)
      schreiben(*v.abgelehnt, res);
    else if (zu_gross)
      schreiben(http::text_antwort(413, "Die Anfrage ist zu groß"), res);
    else
      schreiben(routen->ausfuehren(*v.route, a), res);
  };
  svr->Post(".*", mit_koerper);
  svr->Put(".*", mit_koerper);
  svr->Patch(".*", mit_koerper);
  svr->Delete(".*", mit_koerper);
  svr->Get(".*", [routen, loopback](const httplib::Request& req, httplib::Response& res) {
    auto a = anfrage_aus(req, loopback);
    a.koerper = req.body;
    schreiben(routen->behandeln(std::move(a)), res);
  });
  svr->Options(".*", [routen, loopback](const httplib::Request& req, httplib::Response& res) {
    schreiben(routen->behandeln(anfrage_aus(req, loopback)), res);
  });

  // Backstop: never let the library put exception text into an answer.
  svr->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    protokoll::fehler("Interner Fehler: unbehandelte Ausnahme im Server");
    schreiben(http::json_antwort({{"fehler", store::INTERN_TEXT}}, 400), res);
  });
  return svr;
}

std::filesystem::path daten_ordner(const std::filesystem::path& datenbank) {
  if (!datenbank.has_relative_path()) return ".";  // empty or a root
  return datenbank.parent_path();
}

RouterMit router_mit(std::unique_ptr<db::Verbindung> v, std::filesystem::path daten,
                     std::optional<std::filesystem::path> ui, std::string version,
                     std::shared_ptr<Aktualisierer> aktualisierer) {
  Zustand z = zustand_bauen(std::move(v), std::move(daten), std::move(ui), std::move(version),
                            std::move(aktualisierer));
  auto tabelle = std::make_shared<const http::Routen>(routen(z));

  // Agent start-up: once the port is known (or after 10 s), write the
  // connection file for the MCP bridge.
  aufgabe_starten("Agent-Start", [z] {
    for (int i = 0; i < 100 && !listening_port() && !z.beendet->load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (z.beendet->load()) return;
    mcp::datei_schreiben(z.daten);
  });

  return RouterMit{tabelle, z.db, z};
}

std::optional<std::string> starten(Start s) {
  std::unique_ptr<db::Verbindung> v;
  try {
    v = db::oeffnen(s.datenbank);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  auto daten = daten_ordner(s.datenbank);
  std::string version = s.version.value_or(STANDARD_VERSION);
  RouterMit rm = router_mit(std::move(v), daten, s.ui, version, s.aktualisierer);

  auto svr = http_server(rm.routen, true);
  auto fehlschlag = [&](std::string text) {
    rm.zustand.beendet->store(true);
    return std::optional<std::string>(std::move(text));
  };
  int port = -1;
  if (s.port != 0) {
    if (svr->bind_to_port(s.ip, s.port)) port = s.port;
    else return fehlschlag("Port " + std::to_string(s.port) + " auf " + s.ip + " lässt sich nicht binden");
  } else {
    port = svr->bind_to_port(s.ip, STANDARD_PORT) ? STANDARD_PORT : svr->bind_to_any_port(s.ip);
    if (port <= 0) return fehlschlag("Kein freier Port auf " + s.ip);
  }
  listening_port_setzen(static_cast<std::uint16_t>(port));
  std::string host = s.ip.find(':') != std::string::npos ? "[" + s.ip + "]" : s.ip;
  protokoll::info("Merkwerk " + version + " auf http://" + host + ":" + std::to_string(port) +
                  "/ (Datenbank " + s.datenbank.string() + ")");
  if (!svr->listen_after_bind()) return fehlschlag("Der Server hat aufgehört zu lauschen");
  return std::nullopt;
}
