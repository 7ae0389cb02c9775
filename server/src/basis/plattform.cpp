/*
 * Keeps one process-wide platform name under a mutex, fixed by whichever caller stores it first.
 */
#include "basis/plattform.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "basis/text.hpp"

namespace {
std::mutex plattform_sperre;
std::optional<std::string> plattform_wert;
}  // namespace

void plattform_setzen(const std::string& name) {
  std::lock_guard l(plattform_sperre);
  if (!plattform_wert) plattform_wert = name;
}

std::string plattform() {
  {
    std::lock_guard l(plattform_sperre);
    if (plattform_wert) return *plattform_wert;
  }
  // The lock is released by now because plattform_setzen takes it again; "linux" is never stored,
  // so later calls look again.
  const char* umg = std::getenv("MW_PLATTFORM");
  if (umg && text::ist_utf8(umg)) plattform_setzen(umg);
  std::lock_guard l(plattform_sperre);
  return plattform_wert ? *plattform_wert : "linux";
}
