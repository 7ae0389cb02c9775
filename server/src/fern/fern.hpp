#pragma once
// Remote access from paired devices on the home network. (Pairing and the
// home-network listener build on this; the ports live in http/ports.)
#include <string>
#include <vector>

#include "http/http.hpp"
#include "http/ports.hpp"
#include "store/zustand.hpp"

namespace fern {

// GET /api/ping: {"merkwerk": true}; lets a client recognise this program.
http::Antwort ping(const Zustand&, const http::Anfrage&);

// This machine's names on the home network, at most two: the host name's
// first label + ".local", and the primary IPv4 address (found by asking the
// routing table; nothing is sent). Loopback and unspecified addresses are
// left out; without a route only the name appears.
std::vector<std::string> adressen();

}  // namespace fern
