#pragma once
// The home-network listener: the switch PUT /api/fern, the start and stop
// sequences, and the restore at program start. The listener is a transport
// of its own (own event loop, workers and connection limits, a shorter
// deadline for request heads), so nothing on the home network can take what
// the loopback listener needs.
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "http/transport.hpp"
#include "store/zustand.hpp"

namespace fern {

inline constexpr const char* TEXT_KEIN_PORT =
    "iPad und iPhone können sich gerade nicht verbinden. Bitte Quarzmolch am Mac einmal beenden und wieder öffnen.";

// Builds the route table of the home-network listener (with its guard) for
// a copy of the state.
using Tabelle = std::function<std::shared_ptr<const http::Routen>(const Zustand&)>;

// The transport settings of the home-network listener.
http::Einstellungen heim_einstellungen();

// Stops a running listener, waits 300 ms, binds 0.0.0.0 on the preferred
// port or one of the 19 above it, serves, and records listener, port and
// announcer; on failure records the error text. Starts and stops are
// serialised, so at most one listener and one announcer exist.
void starten(const Zustand& z, const Tabelle& tabelle);
// Closes the listening socket at once, ends the announcer, clears code and
// port. In-flight requests finish on their own.
void stoppen(const Zustand& z);

// Starts the announcer again for a running listener whose announcer has
// ended (a restart after an update ends every child and may then fail).
// An announcer that still runs is left alone.
void ankuendigung_erneuern(const Zustand& z);

// Record fit of PUT /api/fern: {"an": bool}.
bool an_passt(const nlohmann::json& j);
// PUT /api/fern: stores `fern_an`, starts or stops, answers the overview.
http::Antwort schalten(const Zustand& z, const http::Anfrage& a, const Tabelle& tabelle);

// The start-up task: starts the listener when `fern_an` is "1" and the
// switch has not started it already.
void beim_start(const Zustand& z, const Tabelle& tabelle);

}  // namespace fern
