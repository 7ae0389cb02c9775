/*
 * Turns PNG bytes in memory into an image whose longer side is at most the requested edge. The
 * loader creates the libpng structures and a run state, the decoder pulls bytes through the read
 * callback, and finished rows go top to bottom into the scaler, which yields the image at the end.
 * Errors inside libpng jump back into the decoder, which returns false; the loader then frees the
 * structures and throws.
 */
#include "png.hpp"

#include <png.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bild.hpp"
#include "fehler.hpp"
#include "groesse.hpp"
#include "verkleinern.hpp"

namespace ocr {
namespace {

// State of one decode, owned by `pngLaden` so that its buffers outlive a jump out of libpng and
// are still freed. `bytes` is only a view, so the caller's data must stay alive throughout.
struct Lauf {
  std::string_view bytes;
  size_t pos = 0;
  int kante = 0;
  bool zuGross = false;
  int dpi = 0;
  std::unique_ptr<Verkleinerer> verkleinerer;
  std::vector<uint8_t> daten;
  std::vector<png_bytep> zeilen;
};

// `pos` never exceeds the size, so the subtraction cannot wrap. `png_error` does not return, hence
// a short input never reaches the copy.
void lesen(png_structp png, png_bytep ziel, size_t n) {
  auto* l = static_cast<Lauf*>(png_get_io_ptr(png));
  if (n > l->bytes.size() - l->pos) png_error(png, "kurz");
  std::memcpy(ziel, l->bytes.data() + l->pos, n);
  l->pos += n;
}

// libpng requires that an error handler not return; the jump lands at the `setjmp` in
// `dekodieren`.
void fehlerMelden(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void warnen(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: this frame holds no object with a destructor, everything
// lives in `l`, which the caller owns. C++ exceptions (allocation) pass through normally.
bool dekodieren(Lauf& l, png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &l, &lesen);
  png_read_info(png, info);
  png_uint_32 breite = 0, hoehe = 0;
  int bits = 0, typ = 0, verschachtelt = 0;
  png_get_IHDR(png, info, &breite, &hoehe, &bits, &typ, &verschachtelt, nullptr, nullptr);
  if (breite == 0 || hoehe == 0 || int64_t{breite} * hoehe > kMaxPixel) {
    l.zuGross = true;
    return false;
  }
  // A palette of greys stays grey, as the recogniser wants it anyway.
  bool grauePalette = false;
  png_colorp palette = nullptr;
  int farben = 0;
  if (typ == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &palette, &farben)) {
    grauePalette = true;
    for (int i = 0; i < farben; ++i)
      if (palette[i].red != palette[i].green || palette[i].green != palette[i].blue) grauePalette = false;
  }
  // Palettes become RGB, grey below 8 bits becomes 8, and a transparency chunk becomes an alpha
  // channel. With 16-bit samples cut to 8, each channel is one byte.
  png_set_expand(png);
  png_set_strip_16(png);
  if (grauePalette) png_set_rgb_to_gray_fixed(png, 1, -1, -1);
  const int durchgaenge = png_set_interlace_handling(png);
  // Interlaced rows are complete only after the last pass, so such a picture is held whole.
  if (durchgaenge > 1 && int64_t{breite} * hoehe > kMaxVollbild) {
    l.zuGross = true;
    return false;
  }
  // Applies the transformations requested above; channel count and row length describe the
  // converted rows only after this call.
  png_read_update_info(png, info);
  const int kanaele = png_get_channels(png, info);
  if (kanaele < 1 || kanaele > 4) return false;
  png_uint_32 rx = 0, ry = 0;
  int einheit = 0;
  // Pixels per metre to dots per inch, rounded: 11811 * 0.0254 + 0.5 = 300.4994 gives 300.
  if (png_get_pHYs(png, info, &rx, &ry, &einheit) && einheit == PNG_RESOLUTION_METER && rx < 1000000)
    l.dpi = static_cast<int>(rx * 0.0254 + 0.5);

  const int w = static_cast<int>(breite), h = static_cast<int>(hoehe);
  Groesse g = std::max(w, h) > l.kante ? zielGroesse(w, h, l.kante) : Groesse{w, h};
  const bool farbig = kanaele >= 3, alpha = kanaele == 2 || kanaele == 4;
  l.verkleinerer = std::make_unique<Verkleinerer>(w, h, g.breite, g.hoehe, farbig ? 3 : 1);
  const size_t zeilenLaenge = png_get_rowbytes(png, info);
  auto abgeben = [&](const uint8_t* zeile) {
    if (alpha) {
      l.verkleinerer->zeileMitAlpha(zeile);
    } else {
      l.verkleinerer->zeile(zeile);
    }
  };
  if (durchgaenge > 1) {
    l.daten.resize(zeilenLaenge * hoehe);
    l.zeilen.resize(hoehe);
    // The row pointers point into `daten`, which must not be resized from here on.
    for (png_uint_32 y = 0; y < hoehe; ++y) l.zeilen[y] = l.daten.data() + zeilenLaenge * y;
    png_read_image(png, l.zeilen.data());
    for (png_uint_32 y = 0; y < hoehe; ++y) abgeben(l.zeilen[y]);
  } else {
    l.daten.resize(zeilenLaenge);
    for (png_uint_32 y = 0; y < hoehe; ++y) {
      png_read_row(png, l.daten.data(), nullptr);
      abgeben(l.daten.data());
    }
  }
  return true;
}

}  // namespace

bool istPng(std::string_view bytes) {
  return bytes.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0;
}

PixPtr pngLaden(std::string_view bytes, int kante) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &fehlerMelden, &warnen);
  if (!png) throw Fehlschlag(kBildLesen);
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw Fehlschlag(kBildLesen);
  }
  // Our own pixel limit applies; libpng's default width and height limits are lower than it.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  Lauf l;
  l.bytes = bytes;
  l.kante = kante;
  bool gut = false;
  try {
    gut = dekodieren(l, png, info);
  } catch (const std::bad_alloc&) {
    gut = false;
  }
  // Reached on success, error and failed allocation alike, before anything below can throw.
  png_destroy_read_struct(&png, &info, nullptr);
  PixPtr pix = gut && l.verkleinerer ? l.verkleinerer->fertig() : nullptr;
  if (!pix) throw Fehlschlag(kBildLesen);
  if (l.dpi > 0) pixSetResolution(pix.get(), l.dpi, l.dpi);
  return pix;
}

}  // namespace ocr
