// EXIF orientation of JPEG and PNG files and its application to a decoded image.
//
// The decoders deliver pixels as stored and ignore the orientation tag that cameras write, so the
// tag (IFD0, 0x0112) is read here with a small parser that never reads past the buffer.
#pragma once

#include <string_view>

#include "pix.hpp"

namespace ocr {

// Orientation 1..8 from the first APP1 "Exif" segment; 1 when absent or unreadable.
int exifOrientierung(std::string_view jpeg);

// Orientation 1..8 from a PNG's eXIf chunk (wherever it lies before IEND); 1 when absent or
// unreadable.
int pngOrientierung(std::string_view png);

// A new image turned so that orientation `wert` is shown upright (1 or unknown: a copy).
PixPtr aufrichten(Pix* pix, int wert);

}  // namespace ocr
