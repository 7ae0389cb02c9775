#pragma once
// The one whole-file reader.
#include <filesystem>
#include <optional>
#include <string>

namespace datei {

// The bytes of a file; nothing when it cannot be opened or read.
std::optional<std::string> lesen(const std::filesystem::path& pfad);

}  // namespace datei
