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

#include "merkwerk/start.hpp"
#include "store/zustand.hpp"

namespace http {
class Routen;
}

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
