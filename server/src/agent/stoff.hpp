#pragma once
// The agent HTTP API: GET /api/agent/info (children with their active
// subjects) and POST /api/agent/stoff (a text or a file as a new source
// page). The intake `stoff_anlegen` is shared with the MCP tool
// add_material: every rule and message holds for both ways in. Pages go
// through the shared page intake and wait for a parent's release.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "store/zustand.hpp"

namespace agent {

using json = nlohmann::json;

inline constexpr std::size_t STOFF_DATEI_GRENZE = 20 * 1024 * 1024;
// The body of POST /api/agent/stoff: a file at the limit in Base64 fits.
inline constexpr std::size_t STOFF_KOERPER_GRENZE = 30 * 1024 * 1024;

struct Datei {
  std::string name;    // only its extension is used
  std::string inhalt;  // Base64
};

struct NeuerStoff {
  json kind;  // a name (text) or an id (integer); anything else names no child
  std::optional<std::string> fach;
  std::optional<std::string> titel;
  std::optional<std::string> text;
  std::optional<Datei> datei;
};

// Reads the record from a parsed value (an object, or an array in field
// order: kind, fach, titel, text, datei / name, inhalt). Unknown keys are
// ignored and null means absent; a wrong type or a missing required field
// gives none, with its description in `fehler`.
std::optional<NeuerStoff> stoff_lesen(const json& wert, std::string* fehler = nullptr);
bool stoff_passt(const json& wert);

// The children row by id whose name matches: integer → id; text → trimmed,
// ASCII letters case-insensitive. Exposed for tests.
bool name_gleich(std::string_view gespeichert, std::string_view gesucht);
// Title of the page: "/", ":" and "\" removed, at most 60 characters.
std::string titel_bereinigen(const std::optional<std::string>& titel);
// Strict Base64 (standard alphabet, exact padding, zero trailing bits, no
// inner white space); none when invalid.
std::optional<std::string> base64_lesen(std::string_view text);
// What follows the last "." of the last path component; none without one
// or when the only "." leads.
std::optional<std::string> endung(std::string_view name);

// The intake: child and subject, title, content, then the shared page
// intake. Answers the new source page; refusals are store::Fehler.
json stoff_anlegen(const Zustand& z, const NeuerStoff& stoff);

// GET /api/agent/info and POST /api/agent/stoff (right "read" / "material.write").
http::Antwort info(const Zustand& z, const http::Anfrage& a);
http::Antwort stoff(const Zustand& z, const http::Anfrage& a);

}  // namespace agent
