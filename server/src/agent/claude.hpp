#pragma once
// The one access kept for Claude Desktop and Claude Code, whose key lives
// only in the key store ("mcp-claude", read by the MCP bridge), and Claude
// Desktop's configuration file with the program's entry under
// "mcpServers"."quarzmolch". No key ever goes into that file.
#include <filesystem>
#include <optional>
#include <string>

#include "http/http.hpp"
#include "store/zustand.hpp"

namespace agent {

inline constexpr const char* CLAUDE_NAME = "Claude Desktop (dieser Mac)";
inline constexpr const char* CLAUDE_SCHLUESSEL = "mcp-claude";

// ${XDG_CONFIG_HOME:-$HOME/.config}/Claude/claude_desktop_config.json from
// the settings read at start; none without either variable.
std::optional<std::filesystem::path> claude_konfig(const Konfiguration& k);
// The path is known and the folder that should hold the file exists.
bool claude_desktop(const Konfiguration& k);
// The file reads as JSON and "mcpServers"."quarzmolch" is an object.
bool claude_eingetragen(const Konfiguration& k);

// The running program's path (lossy UTF-8) unless it lies in the build
// tree; only an installed program can be registered.
std::optional<std::string> befehl();
// Tests: pretend to run from `pfad` (none: back to the real answer).
void befehl_festlegen(std::optional<std::optional<std::string>> pfad);

// Creates or renews the Claude access and writes its new key to the key
// store. Renewals run one at a time; the key store is written after the
// database lock is released. The key is never returned or logged.
void claude_zugang(const Zustand& z);

// The work of POST /api/einstellungen/agent/claude (the entry in Claude
// Desktop's file) and …/claude-code (the access and its key); the routes,
// which answer the overview, are in agent/einstellungen.
void claude_eintragen(const Zustand& z);
void claude_code(const Zustand& z);

// The rewrite of the configuration text (for tests): the new file content,
// or the error to answer. `vorher` is none for a missing file.
struct KonfigNeu {
  std::optional<std::string> inhalt;
  std::optional<std::string> fehler;
};
KonfigNeu konfig_eintragen(const std::optional<std::string>& vorher, const std::string& befehl);

}  // namespace agent
