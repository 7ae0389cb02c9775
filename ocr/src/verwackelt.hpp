// Motion blur: a photo taken with a shaking hand smears every mark along one line. Recognition
// then misreads letters (c as e, i as l, a full stop as a comma), whatever the light.
//
// The blur is measured from the picture itself: along the direction of the shake the edges are
// weakest, and the derivative along it stays alike over the length of the smear, so its
// autocorrelation falls to zero only at about that length (across it, after a pixel or two). A
// picture blurred by more than a few pixels is sharpened by Richardson–Lucy deconvolution with a
// straight smear of that length and direction.
#pragma once

#include <optional>

#include "pix.hpp"

namespace ocr {

struct Wackeln {
  double winkel = 0.0;  // direction of the smear in degrees, 0..180, x right and y down
  double laenge = 0.0;  // its length in pixels
};

// The smear of an 8-bit grey picture, measured in its middle; nothing when it is no more than a
// slight softness that recognition reads through.
std::optional<Wackeln> wackelnSchaetzen(Pix* grau);

// `grau` (8-bit) with the smear taken out again; nothing for a picture of more than 16 megapixels.
PixPtr entwackelt(Pix* grau, const Wackeln& w);

}  // namespace ocr
