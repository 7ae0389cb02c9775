#include "basis/plattform.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "basis/konfiguration.hpp"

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
  // read at each call until a value is known
  if (auto umg = konfiguration_lesen().plattform) plattform_setzen(*umg);
  std::lock_guard l(plattform_sperre);
  return plattform_wert ? *plattform_wert : "linux";
}
