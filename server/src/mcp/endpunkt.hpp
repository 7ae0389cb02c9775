#pragma once
// POST /mcp: MCP over Streamable HTTP without sessions or event streams,
// one JSON-RPC 2.0 message per request. The handler tests the Origin and the
// agent key; the dispatcher answers ping, initialize, tools/list (only the
// tools the key may use) and tools/call.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/zugaenge.hpp"
#include "http/http.hpp"
#include "mcp/werkzeuge.hpp"
#include "store/zustand.hpp"

namespace mcp {

using json = nlohmann::json;

inline constexpr const char* STANDARD_VERSION_MCP = "2025-06-18";

// Runs one tool; the dispatcher's tests put their own in place.
using Werkzeuglaeufer = std::function<Ausgang(const Zustand&, const std::string&, const json&)>;

// The reply to one message, or nothing (a notification, a client's reply, a
// batch or any other value that is not an object with "id").
std::optional<json> bearbeiten(const Zustand& z, const json& nachricht, const Zugang& zugang,
                               const Werkzeuglaeufer& laeufer = werkzeug);

// Absent passes; otherwise only "http://127.0.0.1" or "http://localhost",
// followed by the end, ":" or "/". Bytes outside visible ASCII are foreign.
bool origin_passt(const std::optional<std::string>& origin);

// The handler of POST /mcp (the route reads the body as any JSON value). A
// call of a tool that is one database job runs with the key check in a
// single hold of the connection.
http::Antwort http(const Zustand& z, const http::Anfrage& a);

// The same for the event loop: a call of a tool that only reads, answered
// only when the database is free right away; nothing otherwise (the worker
// then runs `http`).
std::optional<http::Antwort> sofort(const Zustand& z, const http::Anfrage& a);

// Text chosen by a client, fit for one log line: control characters as \xNN.
std::string fuer_protokoll(const std::string& s);

}  // namespace mcp
