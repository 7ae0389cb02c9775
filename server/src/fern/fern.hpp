#pragma once
// Remote access from paired devices on the home network: the identity
// probe, the machine's names on the home network, the device token hash and
// the cookie reader. Pairing lives in koppeln, the listener in heimnetz, its
// guard in waechter, the announcement in ankuendigung; the ports in
// http/ports.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"
#include "http/ports.hpp"
#include "store/zustand.hpp"

namespace fern {

// GET /api/ping: {"merkwerk": true}; lets a client recognise this program.
http::Antwort ping(const Zustand&, const http::Anfrage&);

// This machine's names on the home network, at most two: the name the
// network knows it by (`netzname` of the host name) + ".local", and the
// primary IPv4 address (found by asking the routing table; nothing is sent).
// Loopback and unspecified addresses are left out; without a route only the
// name appears.
std::vector<std::string> adressen();

// The name the announcing daemon (avahi) publishes for a host name, since
// only that one resolves: the first label with every character but ASCII
// letters, digits and "-" dropped, at most 63 bytes. Empty when nothing is
// left or the host is called localhost; the daemon then makes up a name of
// its own, which is not shown.
std::string netzname(std::string_view hostname);

// SHA-256 of a device token as 64 lower-case hex digits.
std::string hash(std::string_view token);

// The value of the first cookie `name` over all Cookie lines in order; a
// line with bytes outside visible ASCII (tab allowed) is skipped; the value
// is taken as it stands (not unquoted).
std::optional<std::string> cookie(const http::Kopfzeilen& kopf, std::string_view name);

}  // namespace fern
