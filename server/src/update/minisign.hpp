#pragma once
// Checking a minisign signature (Ed25519, over the file itself or over its
// BLAKE2b-512 hash) with libsodium, and the trusted comment's own signature.
#include <optional>
#include <string>
#include <string_view>

namespace minisign {

// `schluessel`: Base64 of the whole public-key file. `signatur`: the
// signature file, as text or Base64 of it. Nothing when `daten` is signed by
// that key; else a text that names the signature.
std::optional<std::string> pruefen(std::string_view schluessel, std::string_view signatur, std::string_view daten);

}  // namespace minisign
