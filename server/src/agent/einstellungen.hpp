#pragma once
// The agent settings: the overview of accesses and their surroundings,
// creating, replacing and revoking accesses, the access self-test, the
// security note, and the start-up retirement of the old shared agent key.
// A new key appears once, in the answer that makes it; the Claude access's
// key never appears.
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "agent/zugaenge.hpp"
#include "http/http.hpp"
#include "store/zustand.hpp"

namespace agent {

using json = nlohmann::json;

// GET /api/einstellungen/agent.
json uebersicht(const Zustand& z);
http::Antwort uebersicht_route(const Zustand& z, const http::Anfrage& a);

// Body of POST …/zugang: {name, rechte, heimnetz?, ablauf_tage?} (or the
// values as an array in that order).
bool neuer_zugang_passt(const json& koerper);

http::Antwort zugang_neu(const Zustand& z, const http::Anfrage& a);
http::Antwort zugang_weg(const Zustand& z, const http::Anfrage& a);
http::Antwort zugang_ersetzen(const Zustand& z, const http::Anfrage& a);
http::Antwort hinweis_gelesen(const Zustand& z, const http::Anfrage& a);

// What the self-test runs of the MCP server in process. The MCP module
// fills this in when the routes are built; empty members count as "no
// answer" and "no tools".
struct McpInnen {
  // The dispatcher: a JSON-RPC message under an identity → its answer.
  std::function<std::optional<json>(const Zustand&, const Zugang&, const json&)> bearbeiten;
  // The tool descriptions (name, title, annotations) an identity may use.
  std::function<json(const Zugang&)> erlaubte_werkzeuge;
};

// POST …/zugang/{id}/pruefen: reachability of /mcp, initialize, tools,
// expiry. Uses no key and leaves `zuletzt` alone.
http::Antwort zugang_pruefen(const Zustand& z, const http::Anfrage& a, const McpInnen& mcp);

// Start-up: retires the old shared key "agent_token" and switches the
// security note on. True when it did; failures count as false.
bool beim_start(const Zustand& z);

}  // namespace agent
