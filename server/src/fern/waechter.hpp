#pragma once
// The guard of the home-network listener. First the names: `Host` must be
// one of this machine's names or addresses on the home network (or a
// ".local" name), and a state-changing request with an `Origin` must come
// from the page it was served on (http, the same host and port as `Host`);
// both refusals are the loopback listener's 403. Then the paths: the pairing
// page and API, /api/ping and /assets/ are open; /mcp and /api/agent/ need a
// key allowed from the home network; everything else needs a paired device,
// which may use all but the settings, update and remote-access paths.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/http.hpp"
#include "store/zustand.hpp"

namespace fern {

inline constexpr const char* TEXT_SCHLUESSEL = "Quarzmolch-Schlüssel fehlt, stimmt nicht oder ist abgelaufen.";
inline constexpr const char* TEXT_NUR_LOKAL =
    "Dieser Schlüssel gilt nur am Mac selbst. Für das Heimnetz in Quarzmolch einen Zugang mit „Auch aus dem Heimnetz“ anlegen.";
inline constexpr const char* TEXT_NUR_MAC = "Das geht nur am Mac.";
inline constexpr const char* TEXT_NICHT_GEKOPPELT = "Dieses Gerät ist nicht mehr mit dem Mac gekoppelt.";

// What the guard needs to know of an agent key.
struct Schluessel {
  std::int64_t id = 0;
  std::string kennung;
  bool heimnetz = false;
};
// The access of a request's key, or nothing (no key, not valid, or the
// check failed). Must not touch the database without a key.
using SchluesselPruefung = std::function<std::optional<Schluessel>(const Zustand&, const http::Anfrage&)>;

// Whether a Host header names this machine for the home network: loopback
// names, a ".local" name, the host name (or its first label), or an address
// of one of the machine's interfaces; any port.
bool heim_host(const std::string& host);
// The addresses of the machine's interfaces, as text (IPv6 in brackets).
std::vector<std::string> eigene_adressen();

// The guard; marks requests of paired devices (`fern_geraet`). Never throws.
// A device cookie or an agent key is looked up in the database; without
// `darf_warten` (the event loop, which must never wait for it) such a
// request is answered `spaeter` and checked again on a worker.
http::Urteil waechter(const Zustand& z, http::Anfrage& a, const SchluesselPruefung& pruefen, bool darf_warten);

}  // namespace fern
