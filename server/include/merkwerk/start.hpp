#pragma once
// What the shell sees of the server library: the settings read at start,
// the start record, the start itself, the bound port, and the update
// interface the shell implements.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

inline constexpr const char* STANDARD_VERSION = "0.2.19";

// The update interface of the shell. Both calls block; they run on request
// or task threads, never on the window's thread.
class Aktualisierer {
 public:
  struct KeinUpdate {};
  struct Angebot {
    std::string version;
    std::optional<std::string> notizen;
  };
  struct Meldung {  // a message for the user
    std::string text;
  };
  struct Fertig {};
  using Pruefung = std::variant<KeinUpdate, Angebot, Meldung>;
  using Installation = std::variant<Fertig, Meldung>;

  virtual ~Aktualisierer() = default;
  virtual Pruefung pruefen() = 0;
  virtual Installation installieren() = 0;
};

// The settings from the environment (MW_*, HOME, XDG_*, the display), kept
// inside the library. The shell reads them once, at its start, and hands the
// record to everything below.
struct Konfiguration;
std::shared_ptr<const Konfiguration> konfiguration_einlesen();

// Taken from that record: the database file (MW_DB when set and not empty,
// else the default path in the user's data folder), the page override (MW_UI
// when set and not empty), the user's configuration folder
// (XDG_CONFIG_HOME when absolute, else ~/.config) and whether there is a
// display (DISPLAY or WAYLAND_DISPLAY).
std::filesystem::path datenbank_pfad(const Konfiguration& k);
std::optional<std::filesystem::path> ui_pfad(const Konfiguration& k);
std::optional<std::filesystem::path> konfig_ordner(const Konfiguration& k);
bool anzeige_da(const Konfiguration& k);

// What the shell hands to the server.
struct Start {
  std::filesystem::path datenbank;
  std::optional<std::filesystem::path> ui;  // page override (MW_UI)
  std::optional<std::string> version;       // absent: STANDARD_VERSION
  std::shared_ptr<Aktualisierer> aktualisierer;
  std::uint16_t port = 0;  // 0: 8794, else a port the system chooses
  std::string ip = "127.0.0.1";
  std::shared_ptr<const Konfiguration> konfig;  // the settings read at start; absent: read now
};

// Runs the server until the process ends. Returns only on failure, with the
// text the shell prints after "Merkwerk-Server beendet: ".
std::optional<std::string> starten(Start s);

// `merkwerk --mcp`: forwards JSON-RPC lines from standard input to the
// running program's MCP endpoint until the input ends. Starts no server and
// needs no display. Returns the process's exit code (always 0).
int mcp_bruecke(const std::filesystem::path& datenbank, const Konfiguration& k);

// For every clean end of the process (window closed, SIGTERM or SIGINT,
// the restart after an update): waits for the database, writes its log
// into the database file, so that the file alone is a complete copy, and
// keeps every later write out until the process ends. Nothing when no
// server runs. `datenbank_freigeben`, on the same thread, lets writes in
// again (a restart that failed).
void datenbank_abschliessen();
void datenbank_freigeben();

// The port the loopback listener is bound to; unset until it is bound.
std::optional<std::uint16_t> listening_port();

// The updater of the installed program, with the update feed and the
// signing key fixed when it was built. After a successful installation it
// calls `neu_starten` with the install folder (from the installing thread),
// which replaces the process with the new program; when that fails it
// returns the reason, and the updater puts the previous program back and
// reports the failure. MW_UPDATE_URL, when set, replaces the feed.
std::shared_ptr<Aktualisierer> updater_bauen(
    const Konfiguration& k, std::function<std::optional<std::string>(const std::filesystem::path&)> neu_starten);

// At start: removes what an update left beside the installed program (an
// exchange or a download cut off, the previous contents after a restart).
void update_reste_entfernen();

// Renews the user's launcher entry when it starts another copy of the
// installed program. Blocks briefly; run it off the window's thread.
void starter_erneuern(const Konfiguration& k);
