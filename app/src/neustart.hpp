#pragma once
// Starting the installed program again after an update: every child
// process ends and is collected (the new image starts its own announcer),
// every descriptor above 2 is closed on exec, then the new program replaces
// this process (it binds the port again and rewrites the connection file).
#include <filesystem>
#include <optional>
#include <string>

// Does not return when the exec works; returns the reason after a failure.
std::optional<std::string> neu_starten(const std::filesystem::path& bundle);
