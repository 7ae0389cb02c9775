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

// ${XDG_CONFIG_HOME:-$HOME/.config}/Claude/claude_desktop_config.json;
// none without either variable.
std::optional<std::filesystem::path> claude_konfig();
// The path is known and the folder that should hold the file exists.
bool claude_desktop();
// The file reads as JSON and "mcpServers"."quarzmolch" is an object.
bool claude_eingetragen();

// The running program's path (lossy UTF-8) unless it lies in the build
// tree; only an installed program can be registered.
std::optional<std::string> befehl();
// Tests: pretend to run from `pfad` (none: back to the real answer).
void befehl_festlegen(std::optional<std::optional<std::string>> pfad);

// Creates or renews the Claude access and writes its new key to the key
// store. Renewals run one at a time; the key store is written after the
// database lock is released. The key is never returned or logged.
void claude_zugang(const Zustand& z);

// POST /api/einstellungen/agent/claude and …/claude-code: the overview.
http::Antwort claude_eintragen(const Zustand& z, const http::Anfrage& a);
http::Antwort claude_code(const Zustand& z, const http::Anfrage& a);

// The rewrite of the configuration text (for tests): the new file content,
// or the error to answer. `vorher` is none for a missing file.
struct KonfigNeu {
  std::optional<std::string> inhalt;
  std::optional<std::string> fehler;
};
KonfigNeu konfig_eintragen(const std::optional<std::string>& vorher, const std::string& befehl);

}  // namespace agent
