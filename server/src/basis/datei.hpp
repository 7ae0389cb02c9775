#pragma once
// The one whole-file reader.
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

}  // namespace datei
