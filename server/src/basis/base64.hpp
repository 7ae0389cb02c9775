#pragma once
// Base64 (standard alphabet, with padding) through OpenSSL.
#include <optional>
#include <string>
#include <string_view>

namespace base64 {

std::string kodieren(std::string_view bytes);

// The decoded bytes; nothing for text that is not Base64 (white space at
// either end is ignored).
std::optional<std::string> dekodieren(std::string_view text);

}  // namespace base64
