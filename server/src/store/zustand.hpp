#pragma once
// The shared server state handed to every handler and background task.
// Copies share the database, update status, remote-access state, parked
// connection and updater; the data folder, page override and version are
// copied. Whoever needs both the parked slot and the database locks
// `geparkt` first.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "basis/konfiguration.hpp"
#include "store/ablage.hpp"
#include "store/db.hpp"
#include "merkwerk/start.hpp"

namespace http {
class Server;
}

// A value behind its own mutex.
template <class T>
struct Geschuetzt {
  std::mutex m;
  T wert{};
};

// The slot of a database connection: the live one (Zustand::db) or the real
// one parked while the demo runs (Zustand::geparkt).
struct DbSlot {
  std::mutex m;
  std::unique_ptr<db::Verbindung> v;
  // Which database the live slot holds: 0 the real file, else the number of
  // the demo. Changed only under `m`; read without it when a request begins.
  std::atomic<std::uint64_t> nummer{0};
  // Work blocked on `m` right now (counted by mit when the mutex is not
  // free at once), so that long work split into steps can let it go first.
  std::atomic<std::uint32_t> wartende{0};
};

// Update status: time of the last check, offered version and notes, the last
// error, and whether an install runs.
struct UpdateZustand {
  std::optional<std::string> geprueft;
  std::optional<std::string> verfuegbar;
  std::optional<std::string> notizen;
  std::optional<std::string> fehler;
  bool laeuft = false;
};

// Remote-access state: pairing code, failed tries, the last start error, the
// announcer child, the home-network listener and its port.
struct Fern {
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> code;
  std::uint32_t fehlversuche = 0;
  // Times of recent wrong codes per peer address.
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> fehler_je_geraet;
  std::optional<std::string> fehler;
  std::optional<pid_t> ankuendiger;
  std::shared_ptr<http::Server> aufgabe;
  std::optional<std::uint16_t> port;
};

struct Zustand {
  std::shared_ptr<DbSlot> db;
  std::filesystem::path daten;
  // The folders and files of this database beside it (shared by copies).
  std::shared_ptr<const Ablage> ablage;
  std::optional<std::filesystem::path> ui;
  std::string version;
  std::shared_ptr<Aktualisierer> aktualisierer;
  // The environment's settings as read at start; never changes.
  std::shared_ptr<const Konfiguration> konfig;
  std::shared_ptr<Geschuetzt<UpdateZustand>> update;
  std::shared_ptr<Geschuetzt<Fern>> fern;
  std::shared_ptr<DbSlot> geparkt;
  // Set when the start failed after tasks were spawned; long loops end on it.
  std::shared_ptr<std::atomic<bool>> beendet;
  // The database a request began on: 0 the real file, else the demo that
  // ran then (DbSlot::nummer). Work carries it to the end: work of the real
  // file writes into it also while a demo runs (through the parked
  // connection), and its page files go to the real sources folder; work of
  // a demo is refused once that demo has ended, and its files stay in the
  // demo's folder. So neither reaches the other's data.
  std::uint64_t sitzung = 0;
};

// Assembles a fresh state around an open connection (empty update status,
// remote access off, nothing parked). Without `konfig` the environment is
// read now.
Zustand zustand_bauen(std::unique_ptr<db::Verbindung> v, std::filesystem::path daten,
                      std::optional<std::filesystem::path> ui, std::string version,
                      std::shared_ptr<Aktualisierer> aktualisierer,
                      std::shared_ptr<const Konfiguration> konfig = nullptr);
