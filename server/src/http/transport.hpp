#pragma once
// The transport under the route table: our dispatch rules put on
// cpp-httplib.
#include <memory>

#include "http/http.hpp"

namespace httplib {
class Server;
}

// An HTTP server for the route table: at least 64 worker threads,
// SO_REUSEADDR and TCP_NODELAY (never SO_REUSEPORT). `loopback` switches on
// the loopback guard.
std::shared_ptr<httplib::Server> http_server(std::shared_ptr<const http::Routen> routen, bool loopback);
