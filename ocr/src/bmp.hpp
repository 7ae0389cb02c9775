// The BMP layouts the image library does not read: run-length coded palette images (RLE8, RLE4; what
// common tools write for images of few colours) and 16- or 32-bit pixels with bit-field masks.
#pragma once

#include <string_view>

#include "pix.hpp"

namespace ocr {

// True for a BMP file (by its header) in one of these layouts.
bool istBmpSonderform(std::string_view bytes);

// The image: 8-bit with its palette, or 32-bit RGB for bit fields. Throws `Fehlschlag(kBildLesen)`
// for broken or oversized files; never reads outside `bytes`.
PixPtr bmpLaden(std::string_view bytes);

}  // namespace ocr
