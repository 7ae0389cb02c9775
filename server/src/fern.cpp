/*
 * Determines the port for remote access, where a bound port recorded in the shared state wins over
 * the environment setting, and answers the identity probe.
 */
#include "fern.hpp"

#include <cstdlib>
#include <string_view>

#include "text.hpp"

namespace fern {

std::uint16_t port() {
  const char* roh = std::getenv("MW_FERN_PORT");
  if (!roh || !text::ist_utf8(roh)) return 8795;
  std::string_view s = roh;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return 8795;
  unsigned long w = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 8795;
    w = w * 10 + static_cast<unsigned long>(c - '0');
    // Checked after each digit, so `w` never exceeds 655359 and a long number cannot overflow it.
    if (w > 65535) return 8795;
  }
  return static_cast<std::uint16_t>(w);
}

std::uint16_t aktiver_port(const Zustand& z) {
  if (z.fern) {
    std::lock_guard l(z.fern->m);
    if (z.fern->wert.port) return *z.fern->wert.port;
  }
  return port();
}

http::Antwort ping(const Zustand&, const http::Anfrage&) {
  return http::json_antwort({{"merkwerk", true}});
}

}  // namespace fern
