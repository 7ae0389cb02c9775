#pragma once
// The seven MCP tools as agents see them (name, German title, English
// description, input schema, annotations), the right each one needs, the
// part of the catalogue an access may use, and the one reader of text
// arguments the tool bodies share.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/zugaenge.hpp"

namespace mcp {

using json = nlohmann::json;

// All seven tool descriptions, always in the same order; a new array on
// every call.
json werkzeuge();

// The right a tool needs; none for any other name (compared byte for byte).
std::optional<std::string> recht(std::string_view werkzeug);

// The catalogue entries whose right the access holds, in catalogue order.
json erlaubte_werkzeuge(const Zugang& zugang);

// Annotations of a tool that changes data: all four hints false.
json schreibend();

// The string member `schluessel` of an object, trimmed of Unicode white
// space; none when missing, not a string or blank.
std::optional<std::string> text(const json& wert, const std::string& schluessel);

}  // namespace mcp
