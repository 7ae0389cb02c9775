#pragma once
// The one JSON reader and writer of the program. Reading limits nesting to
// 128 levels (deeper counts as malformed, so a hostile body cannot exhaust
// the stack); writing replaces invalid UTF-8 instead of throwing.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace jsontext {

using json = nlohmann::json;

inline constexpr int MAX_TIEFE = 128;

struct Gelesen {
  std::optional<json> wert;   // empty: malformed
  bool doppelt = false;       // an object held one key twice
  std::string fehler;         // the reader's description when malformed
};

// Parses one whole JSON text; trailing garbage, invalid UTF-8, number
// overflow and too deep nesting are malformed.
Gelesen lesen_genau(std::string_view text);
std::optional<json> lesen(std::string_view text);

std::string schreiben(const json& wert);
std::string schreiben_schoen(const json& wert);  // indented by two spaces

}  // namespace jsontext
