#include "http/ports.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "basis/text.hpp"
#include "store/zustand.hpp"

namespace {
std::atomic<std::uint16_t> LISTENING_PORT{0};
}  // namespace

std::optional<std::uint16_t> listening_port() {
  std::uint16_t p = LISTENING_PORT.load(std::memory_order_acquire);
  if (p == 0) return std::nullopt;
  return p;
}

void listening_port_setzen(std::uint16_t port) {
  std::uint16_t leer = 0;
  LISTENING_PORT.compare_exchange_strong(leer, port, std::memory_order_release, std::memory_order_relaxed);
}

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

}  // namespace fern
