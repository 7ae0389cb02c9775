#pragma once
// `merkwerk --mcp`: the bridge for MCP clients that talk over standard input
// and output. Each line is one JSON-RPC message, forwarded with the Claude
// access key to POST /mcp of the running program (its address comes from
// agent.json in the data folder); each reply goes out as one line. The
// bridge has no MCP logic of its own and opens no database. The key is only
// ever sent to this machine: agent.json must name 127.0.0.1 or localhost.
#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "basis/konfiguration.hpp"

namespace mcp {

inline constexpr const char* TEXT_NICHT_VERBUNDEN =
    "Quarzmolch is not connected to Claude Desktop (yet). Click „In Claude Desktop eintragen“ in Quarzmolch → "
    "Einstellungen → KI → Mit Quarzmolch chatten. / Quarzmolch ist nicht (mehr) mit Claude Desktop verbunden: in "
    "Quarzmolch unter Einstellungen → KI → „Mit Quarzmolch chatten“ auf „In Claude Desktop eintragen“ klicken.";
inline constexpr const char* TEXT_LAEUFT_NICHT =
    "Quarzmolch is not running and could not be started. Please open Quarzmolch on this Mac. / Bitte Quarzmolch "
    "am Mac öffnen.";

struct Brueckenwerte {
  int versuche = 40;
  std::chrono::milliseconds pause{500};
  // Starts the program once when it cannot be reached.
  std::function<void()> programm_starten;
};

// Runs on the process's standard input and output until the input ends,
// with the settings this start-up read.
void bruecke(const std::filesystem::path& datenbank, const Konfiguration& k);

// The same on given streams (tests).
void bruecke(const std::filesystem::path& datenbank, std::istream& ein, std::ostream& aus,
             const Brueckenwerte& werte);

// Whether an address from agent.json may receive the key:
// "http://127.0.0.1:<port>/mcp" or "http://localhost:<port>/mcp" with a
// decimal port 1..65535 and nothing else.
bool adresse_erlaubt(const std::string& url);

}  // namespace mcp
