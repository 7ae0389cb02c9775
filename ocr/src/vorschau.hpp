// The preview JPEG: at most 1568 pixels on the longer side, quality 85.
#pragma once

#include <string>

#include "pix.hpp"

namespace ocr {

inline constexpr int kMaxKante = 1568;

// The image scaled so its longer side is exactly kMaxKante; when it is no larger, or scaling
// fails, a new reference to the image itself.
PixPtr verkleinert(Pix* bild);

// Writes the JPEG to a temporary file beside `pfad` and renames it over `pfad`, so readers never
// see a half-written preview and an old one stays when writing fails. Failures are silent.
void vorschauSpeichern(Pix* bild, const std::string& pfad);

}  // namespace ocr
