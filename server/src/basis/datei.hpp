#pragma once
// The one whole-file reader.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace datei {

// The bytes of a file; nothing when it cannot be opened or read.
std::optional<std::string> lesen(const std::filesystem::path& pfad);

// The same, with the system's reason when it fails (`fehler`, ENOENT when
// the file does not exist).
std::optional<std::string> lesen(const std::filesystem::path& pfad, std::error_code& fehler);

// The same for a file in a folder where anything may lie: only a regular
// file, not reached through a link in its last component, of at most
// `hoechstens` bytes (ELOOP for a link, EINVAL for a folder, a pipe or a
// device, EFBIG when larger). Never waits for a writer.
std::optional<std::string> lesen_begrenzt(const std::filesystem::path& pfad, std::size_t hoechstens,
                                          std::error_code& fehler);

}  // namespace datei
