#pragma once
// Checking a minisign signature (Ed25519 over the BLAKE2b-512 hash of the
// data) with libsodium, and the trusted comment's own signature. The legacy
// form, signed over the data itself, is refused: checking it would need the
// whole archive in memory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace minisign {

struct Ergebnis {
  // Nothing when the data is signed by the key; else a text that names the
  // signature.
  std::optional<std::string> fehler;
  // The trusted comment (after "trusted comment: "), once checked.
  std::string kommentar;
};

// `schluessel`: Base64 of the whole public-key file. `signatur`: the
// signature file, as text or Base64 of it.
Ergebnis pruefen(std::string_view schluessel, std::string_view signatur, std::string_view daten);
// The same for the contents of a file, read in pieces.
Ergebnis pruefen_datei(std::string_view schluessel, std::string_view signatur, const std::filesystem::path& datei);

}  // namespace minisign
