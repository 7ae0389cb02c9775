#pragma once
// The connection file `agent.json` that tells the MCP bridge where the
// running program listens.
#include <filesystem>

namespace mcp {

// Writes the connection file `pfad` (agent.json of the database, see
// verbindungsdatei; pretty JSON with `port` and `url`) with mode 0600 once
// the loopback port is known; does nothing before, and nothing over a file
// of that name that is not ours. Failures are ignored.
void datei_schreiben(const std::filesystem::path& pfad);

}  // namespace mcp
