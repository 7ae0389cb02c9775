// TIFF files read in bands of rows and scaled down on the way, so a large picture never lies in
// memory at full size. Only the first image of the file is read.
#pragma once

#include <string_view>

#include "pix.hpp"

namespace ocr {

bool istTiff(std::string_view bytes);

// The image upright (orientation tag), as 8-bit grey or 32-bit RGB (transparency laid on white), at
// most `kante` pixels on its longer side, with the file's resolution. Throws `Fehlschlag(kBildLesen)` for broken files
// and for more than kMaxPixel pixels (kinds not read row by row: kMaxVollbild).
PixPtr tiffLaden(std::string_view bytes, int kante);

}  // namespace ocr
