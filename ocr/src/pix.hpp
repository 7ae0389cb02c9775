// Owning handle for Leptonica images.
#pragma once

#include <leptonica/allheaders.h>

#include <memory>

namespace ocr {

struct PixLoeschen {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixLoeschen>;

// A rectangle of a picture, in pixels.
struct Bereich {
  int x = 0, y = 0, w = 0, h = 0;
};

}  // namespace ocr
