// Owning handle for Leptonica images.
#pragma once

#include <leptonica/allheaders.h>

#include <memory>

namespace ocr {

struct PixLoeschen {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixLoeschen>;

}  // namespace ocr
