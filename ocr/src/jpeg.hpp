// JPEG files decoded straight to the working size: the decoder's DCT scaling brings the picture
// to the smallest eighth-step size that still covers the working size, and its rows are scaled
// down on the way, so neither the full-size picture nor a reduced copy of it lies in memory.
#pragma once

#include <string_view>

#include "pix.hpp"

namespace ocr {

// The image as 8-bit grey or 32-bit RGB, at most `kante` pixels on its longer side, as stored (the
// caller applies the EXIF orientation), with the file's resolution when it names one. Throws
// `Fehlschlag(kBildLesen)` for broken files, for more than kMaxPixel pixels and for files whose
// decoding would need more memory than kMaxJpegSpeicher.
PixPtr jpegLaden(std::string_view bytes, int kante);

}  // namespace ocr
