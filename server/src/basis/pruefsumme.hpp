#pragma once
// SHA-256 of a text, for the stored hashes of keys, device tokens and the
// PIN, and bytes written as hexadecimal.
#include <cstddef>
#include <string>
#include <string_view>

namespace pruefsumme {

// Lower-case hex digest (64 characters). Throws std::runtime_error when the
// crypto library offers no SHA-256.
std::string sha256_hex(std::string_view daten);

// Lower-case hexadecimal of bytes (2n characters).
std::string hex(const unsigned char* daten, std::size_t n);

}  // namespace pruefsumme
