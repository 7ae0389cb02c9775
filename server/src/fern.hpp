#pragma once
// Remote access from paired devices on the home network: ports and the
// identity probe. (Pairing and the home-network listener build on this.)
#include <cstdint>

#include "http.hpp"
#include "zustand.hpp"

namespace fern {

// MW_FERN_PORT when it is a decimal number 0..65535 (one optional "+"),
// else 8795.
std::uint16_t port();

// The bound port of the home-network listener, else port().
std::uint16_t aktiver_port(const Zustand& z);

// GET /api/ping: {"merkwerk": true}; lets a client recognise this program.
http::Antwort ping(const Zustand&, const http::Anfrage&);

}  // namespace fern
