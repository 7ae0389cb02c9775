#pragma once
// Start of the local server: open the database, build the state and the
// route table, spawn the start-up tasks, bind 127.0.0.1 (8794, else a port
// the system chooses), publish the port, serve.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zustand.hpp"

// The port the loopback listener is bound to; unset until it is bound. Set
// once: a later attempt keeps the first value.
std::optional<std::uint16_t> listening_port();
void listening_port_setzen(std::uint16_t port);

namespace http {
class Routen;
}

// What the shell hands to the server.
struct Start {
  std::filesystem::path datenbank;
  std::optional<std::filesystem::path> ui;  // page override (MW_UI)
  std::optional<std::string> version;       // absent: STANDARD_VERSION
  std::shared_ptr<Aktualisierer> aktualisierer;
  std::uint16_t port = 0;  // 0: 8794, else a port the system chooses
  std::string ip = "127.0.0.1";
};

// Runs the server until the process ends. Returns only on failure, with the
// text the shell prints after "Merkwerk-Server beendet: ".
std::optional<std::string> starten(Start s);

// The data folder of a database path: its parent folder; "" (the working
// folder) for a bare file name; "." when the path has no parent at all.
std::filesystem::path daten_ordner(const std::filesystem::path& datenbank);

struct RouterMit {
  std::shared_ptr<const http::Routen> routen;
  std::shared_ptr<DbSlot> db;
  Zustand zustand;
};

// Builds the state around the connection, clears demo leftovers, builds the
// route table and spawns the start-up tasks (none is awaited).
RouterMit router_mit(std::unique_ptr<db::Verbindung> v, std::filesystem::path daten,
                     std::optional<std::filesystem::path> ui, std::string version,
                     std::shared_ptr<Aktualisierer> aktualisierer);

// An HTTP server for the route table: our dispatch rules over cpp-httplib,
// at least 64 worker threads, SO_REUSEADDR and TCP_NODELAY (never
// SO_REUSEPORT). `loopback` switches on the loopback guard.
std::shared_ptr<httplib::Server> http_server(std::shared_ptr<const http::Routen> routen, bool loopback);

// Runs fn on a detached thread; an escaping exception is logged, never fatal.
void aufgabe_starten(std::string name, std::function<void()> fn);
