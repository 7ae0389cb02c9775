#include "groesse.hpp"

#include <algorithm>
#include <cmath>

namespace ocr {

Groesse zielGroesse(int breite, int hoehe, int ziel) {
  // An image keeps at least one pixel on its shorter side, however thin it is.
  if (breite >= hoehe)
    return {ziel, static_cast<int>(std::max<int64_t>(1, int64_t{hoehe} * ziel / breite))};
  return {static_cast<int>(std::max<int64_t>(1, int64_t{breite} * ziel / hoehe)), ziel};
}

Groesse zielGroesse(double breite, double hoehe, int ziel) {
  if (!std::isfinite(breite) || !std::isfinite(hoehe) || breite <= 0 || hoehe <= 0) return {};
  if (breite >= hoehe) return {ziel, std::max(1, static_cast<int>(std::trunc(hoehe * ziel / breite)))};
  return {std::max(1, static_cast<int>(std::trunc(breite * ziel / hoehe))), ziel};
}

}  // namespace ocr
