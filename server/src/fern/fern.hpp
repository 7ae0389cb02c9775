#pragma once
// Remote access from paired devices on the home network. (Pairing and the
// home-network listener build on this; the ports live in http/ports.)
#include "http/http.hpp"
#include "http/ports.hpp"
#include "store/zustand.hpp"

namespace fern {

// GET /api/ping: {"merkwerk": true}; lets a client recognise this program.
http::Antwort ping(const Zustand&, const http::Anfrage&);

}  // namespace fern
