#pragma once
// Start of the local server: open the database, build the state and the
// route table, spawn the start-up tasks, bind 127.0.0.1 (8794, else a port
// the system chooses), publish the port, serve.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "zustand.hpp"

// The port the loopback listener is bound to; unset until it is bound. Set
// once: a later attempt keeps the first value.
std::optional<std::uint16_t> listening_port();
void listening_port_setzen(std::uint16_t port);
