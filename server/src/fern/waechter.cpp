/*
 * Decides whether a request from the home network may proceed, and which answer turns it away.
 * Control runs through waechter in a fixed order: Host, Origin, open paths, then an agent key or a
 * device cookie, and the first rule that settles the matter returns. The helpers bring Host and
 * Origin into one lower-case form so that they can be compared as plain strings. Interface
 * addresses and the host name are read afresh when a Host needs them, so nothing is cached between
 * requests.
 */
#include "fern/waechter.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "basis/protokoll.hpp"
#include "fern/fern.hpp"
#include "fern/koppeln.hpp"

namespace fern {

namespace {

// Printable ASCII without spaces, at least one character; host_name relies on that when it reads
// host[0].
bool sichtbar(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= 0x21 && c <= 0x7E; });
}

std::string klein(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool nur_ziffern(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name of a Host value without its port ("[::1]" keeps its brackets);
// nothing when the port is not a number.
std::optional<std::string> host_name(const std::string& host) {
  std::size_t ende = host.size();
  if (host[0] == '[') {
    auto zu = host.find(']');
    if (zu == std::string::npos) return std::nullopt;
    ende = zu + 1;
  } else {
    auto dp = host.find(':');
    if (dp != std::string::npos) ende = dp;
  }
  // Only a colon and digits may follow the name: "[::1]:8794" sets ende to 5 and passes, while
  // "[::1]x" and "mac:" are refused.
  if (ende < host.size() && (host[ende] != ':' || !nur_ziffern(std::string_view(host).substr(ende + 1))))
    return std::nullopt;
  if (ende == 0) return std::nullopt;
  return klein(host.substr(0, ende));
}

// "http://" + host with the default port left out, lower-cased.
std::string herkunft(const std::string& host) {
  std::string h = klein(host);
  if (h.size() > 3 && h.compare(h.size() - 3, 3, ":80") == 0) h.resize(h.size() - 3);
  return "http://" + h;
}

bool beginnt(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

http::Antwort fehler(int status, const char* text) { return http::json_antwort({{"fehler", text}}, status); }

}  // namespace

std::vector<std::string> eigene_adressen() {
  std::vector<std::string> aus;
  ifaddrs* liste = nullptr;
  if (::getifaddrs(&liste) != 0) return aus;
  for (auto* i = liste; i; i = i->ifa_next) {
    // An interface may be listed without an address.
    if (!i->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
      aus.emplace_back(text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
      // host_name keeps the brackets of an IPv6 Host, so the addresses compared with it need them
      // too.
      aus.push_back("[" + std::string(text) + "]");
    }
  }
  ::freeifaddrs(liste);
  return aus;
}

bool heim_host(const std::string& host) {
  if (!sichtbar(host)) return false;
  auto name = host_name(host);
  if (!name) return false;
  const std::string& n = *name;
  if (n == "localhost" || n == "127.0.0.1" || n == "[::1]") return true;
  if (n.size() > 6 && n.compare(n.size() - 6, 6, ".local") == 0) return true;
  // The last byte is held back and stays zero, so even a truncated name is terminated.
  char roh[256] = {};
  if (::gethostname(roh, sizeof roh - 1) == 0) {
    std::string h = klein(roh);
    // With the host name "studio.lan" both "studio.lan" and "studio" match.
    if (!h.empty() && (n == h || n == h.substr(0, h.find('.')))) return true;
  }
  // An address literal must be one of this machine's; a literal in another
  // spelling (e.g. "0x7f.1") never matches and is refused.
  for (const auto& a : eigene_adressen())
    if (n == klein(a)) return true;
  return false;
}

http::Urteil waechter(const Zustand& z, http::Anfrage& a, const SchluesselPruefung& pruefen, bool darf_warten) {
  auto nein = [](http::Antwort antwort) { return http::Urteil{std::move(antwort), false}; };
  const http::Urteil spaeter{std::nullopt, true};
  try {
    auto host = a.kopf_wert("Host");
    if (!host || !heim_host(*host)) return nein(http::text_antwort(403, "Host nicht erlaubt"));
    if (a.methode != "GET" && a.methode != "HEAD") {
      auto origin = a.kopf_wert("Origin");
      // A missing Origin passes; one that is present must match exactly, so "null" is refused.
      if (origin && klein(*origin) != herkunft(*host)) return nein(http::text_antwort(403, "Origin nicht erlaubt"));
    }

    const std::string& p = a.pfad;
    if (p == "/koppeln" || p == "/api/koppeln" || p == "/api/ping" || p == "/favicon.ico" || beginnt(p, "/assets/"))
      return {};

    if (p == "/mcp" || beginnt(p, "/api/agent/")) {
      // The key check may read the database, so the event loop stops here and the guard runs again
      // from the top on a worker.
      if (!darf_warten) return spaeter;
      std::optional<Schluessel> s;
      try {
        s = pruefen(z, a);
      } catch (...) {
        // A failed check counts as no key and gives the 401; otherwise the outer catch would turn
        // it into a 403.
        s.reset();
      }
      if (!s) return nein(fehler(401, TEXT_SCHLUESSEL));
      if (!s->heimnetz) {
        protokoll::info("Zugang " + std::to_string(s->id) + " (" + s->kennung + ") aus dem Heimnetz abgelehnt");
        return nein(fehler(403, TEXT_NUR_LOKAL));
      }
      return {};
    }

    bool gekoppelt = false;
    // Without the cookie there is nothing to look up, so even the event loop can refuse or
    // redirect at once.
    if (auto token = cookie(a.kopf, "mw_geraet")) {
      if (!darf_warten) return spaeter;
      try {
        std::string h = hash(*token);
        gekoppelt = mit(z, [&](db::Verbindung& v) { return store::geraet_pruefen(v, h); });
      } catch (...) {
        gekoppelt = false;
      }
    }
    if (gekoppelt) {
      // These are bare prefixes, so longer paths such as "/api/fern/x" are covered as well.
      if (beginnt(p, "/api/einstellungen") || beginnt(p, "/api/update") || beginnt(p, "/api/fern"))
        return nein(fehler(403, TEXT_NUR_MAC));
      a.fern_geraet = true;
      return {};
    }
    // API callers get a JSON error, other paths a redirect; /koppeln was let through above, so the
    // redirect cannot loop.
    if (beginnt(p, "/api/")) return nein(fehler(401, TEXT_NICHT_GEKOPPELT));
    http::Antwort weiter = http::leer(303);
    weiter.kopf.emplace_back("Location", "/koppeln");
    return nein(std::move(weiter));
  } catch (...) {
    return nein(http::text_antwort(403, "Nicht erlaubt"));
  }
}

}  // namespace fern
