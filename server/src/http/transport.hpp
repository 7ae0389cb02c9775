#pragma once
// The transport under the route table: event loops (epoll) hold every
// connection that waits for bytes (idle keep-alive, a slow head, a slow
// body) at the cost of a descriptor; only complete requests reach the
// worker threads. One instance per listener, nothing shared between them.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http/http.hpp"

namespace http {

struct Einstellungen {
  // The request head must be complete this long after its first byte.
  std::chrono::milliseconds kopf_frist{10'000};
  // A kept-alive connection without a request is closed after this.
  std::chrono::milliseconds leerlauf{5'000};
  // A body must bring at least `koerper_rate` bytes per second, averaged
  // over windows of `koerper_fenster` (or end within the window).
  std::chrono::milliseconds koerper_fenster{10'000};
  std::size_t koerper_rate = 1024;
  // Most open connections; at the limit the loop taking a new one first
  // closes one of its own: an unfinished head or body not of a paired device,
  // else an idle one.
  std::size_t verbindungen = 8192;
  // Most connections one peer address may hold (0: no limit), and the most
  // for an address a paired device has been seen at.
  std::size_t je_adresse = 0;
  std::size_t je_adresse_vertraut = 0;
  // Most bytes the request bodies held in memory by all listeners together
  // may take, with the values JSON bodies are read into; a body beyond is
  // refused (503) and its connection closed, a value beyond refused (503).
  std::size_t koerper_speicher = 256 * 1024 * 1024;
  std::size_t kopf_groesse = 64 * 1024;  // request line and header fields
  int schleifen = 4;                     // event loops
  std::size_t arbeiter = 64;             // most threads for ordinary routes
  std::size_t lange_arbeiter = 256;      // most threads for routes that dauert_lang
};

class Server {
 public:
  Server(std::shared_ptr<const Routen> routen, bool loopback, Einstellungen e = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // SO_REUSEADDR and TCP_NODELAY, never SO_REUSEPORT (a second instance must
  // fail to bind the same port).
  bool bind_to_port(const std::string& host, int port);
  int bind_to_any_port(const std::string& host);  // the port, or -1
  // Serves until stop(); returns once requests in flight are answered.
  bool listen_after_bind();
  // Closes the listening socket at once; idle connections are closed, running
  // requests finish and their connections close after the answer.
  void stop();
  bool is_running() const;

  struct Kern;

 private:
  std::shared_ptr<Kern> k_;
};

}  // namespace http

std::shared_ptr<http::Server> http_server(std::shared_ptr<const http::Routen> routen, bool loopback,
                                          http::Einstellungen e = {});
