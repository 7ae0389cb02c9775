/*
 * Keeps the loopback listener's port in one process-wide atomic, with 0 standing for not bound
 * yet. For the home-network listener it prefers the port recorded in the shared state, read under
 * that state's mutex, over the configured one.
 */
#include "http/ports.hpp"

#include <atomic>
#include <mutex>
#include <string_view>

#include "basis/text.hpp"
#include "basis/konfiguration.hpp"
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
  // Stores only while the value is still 0: after 8080, a call with 9090 changes nothing.
  LISTENING_PORT.compare_exchange_strong(leer, port, std::memory_order_release, std::memory_order_relaxed);
}

namespace fern {

// read at each start of the listener, not once at program start
std::uint16_t port() { return konfiguration_lesen().fern_port; }

std::uint16_t aktiver_port(const Zustand& z) {
  if (z.fern) {
    std::lock_guard l(z.fern->m);
    if (z.fern->wert.port) return *z.fern->wert.port;
  }
  return port();
}

}  // namespace fern
