#pragma once
// Secrets by short name (the AI keys "ki-<provider>", the Claude access key
// "mcp-claude"), kept in the desktop's key chain (Secret Service, service =
// the bundle identifier, account = the name) with a plain file under
// <daten>/geheim as fallback: folder 0700, file 0600, no line end.
//
// When MW_OHNE_SCHLUESSELBUND is present in the environment (any value, even
// empty) the key chain is never touched. A missing session bus, a locked or
// refusing key chain and a call that takes longer than a few seconds all
// count as "refused": reads fall back to the file, writes go to the file.
// Every call blocks; never call these while holding the database lock.
// Secrets are never logged.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace schluesselbund {

// The secret, or nothing (every failure reads as nothing).
std::optional<std::string> lesen(const std::filesystem::path& daten, const std::string& name);

// Where the secret lies: "schluesselbund", "datei", or nothing.
std::optional<std::string> ort(const std::filesystem::path& daten, const std::string& name);

// Stores the trimmed value; a blank value deletes the secret. Fails only when
// the fallback file cannot be written.
std::error_code schreiben(const std::filesystem::path& daten, const std::string& name,
                          const std::string& wert);

// Removes the secret from the key chain and the fallback file; never fails.
void loeschen(const std::filesystem::path& daten, const std::string& name);

// The fallback file's trimmed content when it is valid UTF-8 and not blank.
std::optional<std::string> datei_lesen(const std::filesystem::path& daten, const std::string& name);

// Moves a key out of an older plain key file into the store. An existing
// stored value wins; the old file goes once the store holds a value.
void alte_datei_uebernehmen(const std::filesystem::path& daten,
                            const std::filesystem::path& alte_datei, const std::string& name);

}  // namespace schluesselbund
