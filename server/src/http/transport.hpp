#pragma once
// The transport under the route table: event loops (epoll) hold every
// connection that waits for bytes (idle keep-alive, a slow head, a slow
// body) at the cost of a descriptor; only complete requests reach the
// worker threads. One instance per listener, nothing shared between them.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "http/einstellungen.hpp"
#include "http/http.hpp"

namespace http {

// What a server and its event loops share.
struct Kern;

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

 private:
  std::shared_ptr<Kern> k_;
};

}  // namespace http

std::shared_ptr<http::Server> http_server(std::shared_ptr<const http::Routen> routen, bool loopback,
                                          http::Einstellungen e = {});
