#pragma once
// The announcement of the home-network listener as `_quarzmolch._tcp` on
// the local network: avahi-publish-service under a small shell that ends it
// when this program's process is gone.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fern {

// The computer name people know: PRETTY_HOSTNAME of the machine-info file,
// else the host name; trimmed; "Mac" when both are empty.
std::string rechnername(const std::filesystem::path& machine_info = "/etc/machine-info");

// "Quarzmolch auf " + computer name, every apostrophe removed.
std::string instanzname(std::string_view rechner);

// Starts the announcer for `port`; none when the shell cannot be started.
// The name and the port reach the shell only as positional arguments.
std::optional<pid_t> ankuendigen(std::uint16_t port);

// Ends the announcer with everything it started, and reaps it.
void ankuendigung_beenden(pid_t pid);

}  // namespace fern
