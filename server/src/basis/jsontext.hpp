#pragma once
// The one JSON reader and writer of the program. Reading limits nesting to
// 128 levels (deeper counts as malformed, so a hostile body cannot exhaust
// the stack), takes time in proportion to the text, and can bound the
// memory the value takes; writing replaces invalid UTF-8 instead of
// throwing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace jsontext {

using json = nlohmann::json;

inline constexpr int MAX_TIEFE = 128;

// Asked for SPEICHER_SCHRITT more bytes each time the value being built
// grows past what it was given so far; false stops the reading.
using Speicher = std::function<bool(std::size_t)>;
inline constexpr std::size_t SPEICHER_SCHRITT = 1 << 20;

struct Gelesen {
  std::optional<json> wert;   // empty: malformed, or too large
  bool doppelt = false;       // an object held one key twice
  std::string fehler;         // the reader's description when malformed
  bool zu_gross = false;      // the memory was refused: the text may be fine
  std::size_t groesse = 0;    // bytes the value takes, as estimated while it was built
  std::size_t gebucht = 0;    // bytes the Speicher gave
};

// Parses one whole JSON text; trailing garbage, invalid UTF-8, number
// overflow and too deep nesting are malformed. With `speicher`, the value's
// memory is asked for in steps as it grows.
Gelesen lesen_genau(std::string_view text, const Speicher* speicher = nullptr);
// The same without looking for a key given twice.
std::optional<json> lesen(std::string_view text);
// with the description when malformed
Gelesen lesen_mit_grund(std::string_view text, const Speicher* speicher = nullptr);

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
