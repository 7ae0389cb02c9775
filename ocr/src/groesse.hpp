// The size rule for every downscaled image: the longer side becomes exactly the target and the
// other side is scaled in proportion, truncated. Plain "factor times size" loses a pixel on the
// longer side for many sizes (1568/6000*6000 is 1567.99...), so the longer side is set, not computed.
#pragma once

#include <cstdint>

namespace ocr {

struct Groesse {
  int breite = 0;
  int hoehe = 0;
  bool operator==(const Groesse&) const = default;
};

// Pixel sizes (both positive): the other side is other * ziel / longer in 64-bit integers,
// at least 1.
Groesse zielGroesse(int breite, int hoehe, int ziel);

// Sizes in points (PDF pages), other side truncated, at least 1; non-finite or non-positive
// sizes give {0, 0}.
Groesse zielGroesse(double breite, double hoehe, int ziel);

}  // namespace ocr
