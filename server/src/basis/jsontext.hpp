#pragma once
// The one JSON reader and writer of the program. Reading limits nesting to
// 128 levels (deeper counts as malformed, so a hostile body cannot exhaust
// the stack); writing replaces invalid UTF-8 instead of throwing.
#include <cstdint>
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
// The same without looking for a key given twice.
std::optional<json> lesen(std::string_view text);
Gelesen lesen_mit_grund(std::string_view text);  // with the description when malformed

std::string schreiben(const json& wert);
std::string schreiben_schoen(const json& wert);  // indented by two spaces

}  // namespace jsontext

// Member readers: the one way to take a member out of a JSON object. A
// missing member, a value of another type and a non-object all read as
// nothing.
namespace jsontext {

const json* feld(const json& j, std::string_view name);
std::optional<std::string> text_feld(const json& j, std::string_view name);  // as it stands, untrimmed
std::optional<std::int64_t> zahl_feld(const json& j, std::string_view name);  // signed 64-bit only
std::optional<std::int64_t> zahl_wert(const json& w);  // the same for a value itself
std::optional<bool> wahr_feld(const json& j, std::string_view name);
// Whether the member is absent, null or a string (for checking bodies).
bool text_oder_null(const json& j, std::string_view name);

}  // namespace jsontext
