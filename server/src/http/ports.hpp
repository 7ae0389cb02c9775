#pragma once
// The ports the program's listeners use, readable by every module without
// pulling in the listeners themselves.
#include <cstdint>
#include <optional>

struct Zustand;

// The port the loopback listener is bound to; unset until it is bound. Set
// once: a later attempt keeps the first value.
std::optional<std::uint16_t> listening_port();
void listening_port_setzen(std::uint16_t port);

namespace fern {

// MW_FERN_PORT when it is a decimal number 0..65535 (one optional "+"),
// else 8795.
std::uint16_t port();

// The bound port of the home-network listener, else port().
std::uint16_t aktiver_port(const Zustand& z);

}  // namespace fern
