#pragma once
// The connection file `agent.json` that tells the MCP bridge where the
// running program listens.
#include <filesystem>

namespace mcp {

// Writes <daten>/agent.json (pretty JSON with `port` and `url`) with mode
// 0600 once the loopback port is known; does nothing before. Failures are
// ignored.
void datei_schreiben(const std::filesystem::path& daten);

}  // namespace mcp
