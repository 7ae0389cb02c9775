#pragma once
// Starting the installed program again after an update: every child
// process ends and is collected (the new image starts its own announcer),
// every descriptor above 2 is closed on exec, then the new program replaces
// this process (it binds the port again and rewrites the connection file).
#include <filesystem>

// Does not return when the exec works; returns after a failure.
void neu_starten(const std::filesystem::path& bundle);
