#include "http/transport.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <strings.h>

#include <httplib.h>

#include "basis/protokoll.hpp"

namespace {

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

