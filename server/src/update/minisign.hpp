#pragma once
// Checking a minisign signature (Ed25519, over the file itself or over its
// BLAKE2b-512 hash) with libsodium, and the trusted comment's own signature.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace minisign {

// `schluessel`: Base64 of the whole public-key file. `signatur`: the
// signature file, as text or Base64 of it. Nothing when `daten` is signed by
// that key; else a text that names the signature.
std::optional<std::string> pruefen(std::string_view schluessel, std::string_view signatur, std::string_view daten);
// The same for the contents of a file, read in pieces (a legacy signature
// over the data itself needs the file whole).
std::optional<std::string> pruefen_datei(std::string_view schluessel, std::string_view signatur,
                                         const std::filesystem::path& datei);

}  // namespace minisign
