#include "jpeg.hpp"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "bild.hpp"
#include "fehler.hpp"
#include "groesse.hpp"
#include "verkleinern.hpp"

namespace ocr {
namespace {

struct Fehlerziel {
  jpeg_error_mgr basis;
  std::jmp_buf sprung;
};

void abbrechen(j_common_ptr cinfo) {
  auto* f = reinterpret_cast<Fehlerziel*>(cinfo->err);
  std::longjmp(f->sprung, 1);
}

// Warnings (damaged data the decoder could get past) go nowhere; the picture is still used.
void schweigen(j_common_ptr, int) {}
void schweigen(j_common_ptr) {}

struct Lauf {
  std::string_view bytes;
  int kante = 0;
  bool zuGross = false;
  int dpi = 0;
  std::unique_ptr<Verkleinerer> verkleinerer;
  std::vector<uint8_t> zeile;  // one decoded row
  std::vector<uint8_t> rgb;    // the same row as RGB when the file is CMYK
};

// The eighth-step factor M/8 (1..8) that brings the longer side closest to, but not below, `kante`.
unsigned int achtel(unsigned int laenger, int kante) {
  if (laenger <= static_cast<unsigned int>(kante)) return 8;
  unsigned int m = 1;
  while (m < 8 && (uint64_t{laenger} * m + 7) / 8 < static_cast<uint64_t>(kante)) ++m;
  return m;
}

// libjpeg reports errors by longjmp: this frame holds no object with a destructor, everything
// lives in `l`, which the caller owns. C++ exceptions (allocation) pass through normally; the
// caller's `jpeg_destroy_decompress` frees what the library allocated.
bool dekodieren(Lauf& l, jpeg_decompress_struct& cinfo, Fehlerziel& fehler) {
  if (setjmp(fehler.sprung)) return false;
  jpeg_create_decompress(&cinfo);
  // Progressive files keep all DCT coefficients of the full picture; past this the library
  // refuses (it has no backing store) instead of taking gigabytes.
  cinfo.mem->max_memory_to_use = kMaxJpegSpeicher;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(l.bytes.data()),
               static_cast<unsigned long>(l.bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
      uint64_t{cinfo.image_width} * cinfo.image_height > static_cast<uint64_t>(kMaxPixel)) {
    l.zuGross = true;
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const bool grau = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.out_color_space = cmyk ? JCS_CMYK : grau ? JCS_GRAYSCALE : JCS_RGB;
  cinfo.scale_num = achtel(std::max(cinfo.image_width, cinfo.image_height), l.kante);
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&cinfo);
  const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
  if (w <= 0 || h <= 0 || int64_t{w} * h > kMaxVollbild) {
    l.zuGross = true;
    return false;
  }
  if (cinfo.density_unit == 1) l.dpi = cinfo.X_density;
  if (cinfo.density_unit == 2) l.dpi = static_cast<int>(cinfo.X_density * 2.54 + 0.5);

  Groesse g = std::max(w, h) > l.kante ? zielGroesse(w, h, l.kante) : Groesse{w, h};
  l.verkleinerer = std::make_unique<Verkleinerer>(w, h, g.breite, g.hoehe, grau ? 1 : 3);
  if (!jpeg_start_decompress(&cinfo)) return false;
  const int komponenten = cinfo.output_components;
  if (komponenten != (cmyk ? 4 : grau ? 1 : 3) || static_cast<int>(cinfo.output_width) != w ||
      static_cast<int>(cinfo.output_height) != h)
    return false;
  l.zeile.resize(static_cast<size_t>(w) * static_cast<size_t>(komponenten));
  if (cmyk) l.rgb.resize(static_cast<size_t>(w) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW zeilen[1] = {l.zeile.data()};
    if (jpeg_read_scanlines(&cinfo, zeilen, 1) != 1) return false;
    if (cmyk) {
      // CMYK JPEGs are written inverted (Adobe's convention, which every common writer follows):
      // the stored values are 255 - C, 255 - M, 255 - Y, 255 - K, and ink multiplies.
      for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
        const uint8_t* p = &l.zeile[x * 4];
        for (int k = 0; k < 3; ++k) l.rgb[x * 3 + k] = static_cast<uint8_t>((p[k] * p[3] + 127) / 255);
      }
      l.verkleinerer->zeile(l.rgb.data());
    } else {
      l.verkleinerer->zeile(l.zeile.data());
    }
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

PixPtr jpegLaden(std::string_view bytes, int kante) {
  jpeg_decompress_struct cinfo{};
  Fehlerziel fehler{};
  cinfo.err = jpeg_std_error(&fehler.basis);
  fehler.basis.error_exit = &abbrechen;
  fehler.basis.emit_message = &schweigen;
  fehler.basis.output_message = &schweigen;
  Lauf l;
  l.bytes = bytes;
  l.kante = kante;
  bool gut = false;
  try {
    gut = dekodieren(l, cinfo, fehler);
  } catch (const std::bad_alloc&) {
    gut = false;
  }
  jpeg_destroy_decompress(&cinfo);
  PixPtr pix = gut && l.verkleinerer ? l.verkleinerer->fertig() : nullptr;
  if (!pix) throw Fehlschlag(kBildLesen);
  if (l.dpi > 0) pixSetResolution(pix.get(), l.dpi, l.dpi);
  return pix;
}

}  // namespace ocr
