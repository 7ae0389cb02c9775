#pragma once
// Replacing a file whole: a uniquely named temporary file in the same
// folder, written, given its mode, synced, then renamed over the target, so
// readers see either the old file or the whole new one and a symlink placed
// at the temporary name is never followed. The temporary file is removed
// on failure.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace agent {

// The system's error text on failure.
std::optional<std::string> atomar_schreiben(const std::filesystem::path& pfad, const std::string& inhalt,
                                            mode_t modus);

}  // namespace agent
