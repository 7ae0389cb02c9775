// PNG files decoded row by row and scaled down on the way, so a large picture never lies in
// memory at full size (interlaced files excepted: their rows arrive in passes).
#pragma once

#include <string_view>

#include "pix.hpp"

namespace ocr {

bool istPng(std::string_view bytes);

// The image as 8-bit grey or 32-bit RGB (transparency laid on white), at most `kante` pixels on
// its longer side, with the file's resolution. Throws `Fehlschlag(kBildLesen)` for broken files
// and for more than kMaxPixel pixels (interlaced files: kMaxVollbild).
PixPtr pngLaden(std::string_view bytes, int kante);

}  // namespace ocr
