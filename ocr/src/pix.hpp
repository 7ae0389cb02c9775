// Owning handle for Leptonica images.
#pragma once

#include <leptonica/allheaders.h>

#include <algorithm>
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

// The smallest rectangle holding the rectangles `ort(e)` of all elements `e` of `liste`.
template <class Liste, class Ort>
Bereich umfassend(const Liste& liste, Ort ort) {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = 0, y1 = 0;
  for (const auto& e : liste) {
    const Bereich o = ort(e);
    x0 = std::min(x0, o.x);
    y0 = std::min(y0, o.y);
    x1 = std::max(x1, o.x + o.w);
    y1 = std::max(y1, o.y + o.h);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace ocr
