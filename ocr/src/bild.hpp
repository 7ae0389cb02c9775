// Reading an image file into an upright working image.
//
// The working image is the file's first image, turned as its orientation says, with transparent
// areas laid on white, as 8-bit grey or 32-bit RGB, at most `kArbeitsKante` pixels on its longer side (never
// enlarged). Files whose header announces more than `kMaxPixel` pixels are refused before any
// decoding, so a small file cannot demand gigabytes. JPEG, PNG and TIFF are decoded at or scaled
// to the working size row by row, so their memory follows the working size; formats whose decoder
// holds the whole picture at once (HEIC, interlaced PNG, the rest) stay within `kMaxVollbild`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pix.hpp"

namespace ocr {

inline constexpr int kArbeitsKante = 4000;
inline constexpr int64_t kMaxPixel = 200'000'000;
inline constexpr int64_t kMaxVollbild = 100'000'000;
// What the JPEG decoder may hold besides the working image: progressive files keep every DCT
// coefficient of the full picture (about 3 bytes a pixel with halved chroma).
inline constexpr long kMaxJpegSpeicher = 400L << 20;

struct Bild {
  PixPtr pix;
  int dpi = 300;  // resolution for recognition: the file's own if plausible, else 300
};

// Whether a resolution a file states is plausible: at least 70, below which the recognition engine
// takes it as unknown, and at most 1200; outside that it is a fault of the file.
bool dpiPlausibel(int dpi);

// The whole file, or nothing when it is missing, unreadable or not a regular file.
std::optional<std::string> dateiLesen(const std::string& pfad);

// Decodes the bytes; throws `Fehlschlag(kBildLesen)` for unknown formats, broken data and
// oversized images.
Bild bildLaden(std::string_view bytes);

// A copy scaled to exactly `breite` x `hoehe`, area-averaged when reduced below 0.7 and
// interpolated above, not sharpened (32-bit input).
PixPtr skaliertAuf(Pix* pix, int breite, int hoehe);

}  // namespace ocr
