/*
 * Decodes run-length coded and bit-field BMPs from a byte buffer into a Leptonica image.
 * `kopfLesen` pulls the header fields out; `istBmpSonderform` asks only whether the layout belongs
 * here, while `bmpLaden` checks size and depth and takes one of two paths. Bit fields go straight
 * to 32-bit pixels; run-length data needs `palettenBild` first, because `rleLesen` fills the image
 * that function created. Broken headers, palettes and sizes end in `kaputt`, whereas run-length
 * data that stops early leaves a partly filled image.
 */
#include "bmp.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "bild.hpp"
#include "fehler.hpp"

namespace ocr {
namespace {

constexpr uint32_t kRle8 = 1, kRle4 = 2, kBitfelder = 3;

// Little-endian reads at a byte offset. The `u` readers check nothing, so `passt` must have
// covered the range first; it subtracts instead of adding `pos + n`, which could wrap round.
struct Leser {
  std::string_view d;
  bool passt(size_t pos, size_t n) const { return pos <= d.size() && n <= d.size() - pos; }
  uint32_t u8(size_t pos) const { return static_cast<unsigned char>(d[pos]); }
  uint32_t u16(size_t pos) const { return u8(pos) | u8(pos + 1) << 8; }
  uint32_t u32(size_t pos) const { return u16(pos) | u16(pos + 2) << 16; }
};

struct Kopf {
  uint32_t daten = 0;  // offset of the pixel data
  uint32_t kopfLaenge = 0;
  int64_t breite = 0;
  int64_t hoehe = 0;  // negative: rows stored top-down
  uint32_t bits = 0;
  uint32_t verfahren = 0;
  uint32_t farben = 0;
  int32_t proMeter = 0;
};

std::optional<Kopf> kopfLesen(std::string_view bytes) {
  Leser l{bytes};
  if (!l.passt(0, 54) || bytes.substr(0, 2) != "BM") return std::nullopt;
  Kopf k;
  k.daten = l.u32(10);
  k.kopfLaenge = l.u32(14);
  if (k.kopfLaenge < 40 || k.kopfLaenge > 124) return std::nullopt;
  k.breite = static_cast<int32_t>(l.u32(18));
  k.hoehe = static_cast<int32_t>(l.u32(22));
  k.bits = l.u16(28);
  k.verfahren = l.u32(30);
  k.proMeter = static_cast<int32_t>(l.u32(38));
  k.farben = l.u32(46);
  return k;
}

[[noreturn]] void kaputt() { throw Fehlschlag(kBildLesen); }

// Bits of `wert` under `maske`, scaled to 0..255.
uint32_t kanal(uint32_t wert, uint32_t maske) {
  // An absent channel reads as 0; without this the loop below would never find a set bit.
  if (maske == 0) return 0;
  int schieben = 0;
  while (!(maske >> schieben & 1)) ++schieben;
  uint32_t m = maske >> schieben;
  uint32_t v = (wert & maske) >> schieben;
  // Rounds to nearest, in 64 bits because `v * 255` can overflow 32 for wide masks. With mask
  // 0xF800 a field of 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives 255.
  return static_cast<uint32_t>((uint64_t{v} * 255 + m / 2) / m);
}

PixPtr palettenBild(const Leser& l, const Kopf& k, int breite, int hoehe) {
  const uint32_t maxFarben = 1u << k.bits;
  const uint32_t anzahl = k.farben == 0 ? maxFarben : k.farben;
  if (anzahl > maxFarben) kaputt();
  const size_t palette = 14 + size_t{k.kopfLaenge};
  if (!l.passt(palette, size_t{anzahl} * 4)) kaputt();
  // 8 bits deep even for 4-bit files, so that `rleLesen` can store one index per byte.
  PixPtr pix(pixCreate(breite, hoehe, 8));
  if (!pix) kaputt();
  PixColormap* karte = pixcmapCreate(8);
  for (uint32_t i = 0; i < anzahl; ++i) {
    size_t p = palette + size_t{i} * 4;
    pixcmapAddColor(karte, static_cast<int>(l.u8(p + 2)), static_cast<int>(l.u8(p + 1)), static_cast<int>(l.u8(p)));
  }
  pixSetColormap(pix.get(), karte);
  return pix;
}

// Run-length coded rows, bottom-up. Pixels the code skips keep palette entry 0.
void rleLesen(const Leser& l, size_t pos, Pix* pix, bool vier, uint32_t farben) {
  const int breite = pixGetWidth(pix), hoehe = pixGetHeight(pix);
  int x = 0, zeile = 0;  // zeile counts from the bottom
  auto setzen = [&](uint32_t index) {
    // An index past the palette falls back to entry 0, so no pixel refers to a missing colour.
    if (index >= farben) index = 0;
    if (x < breite && zeile < hoehe) {
      l_uint32* z = pixGetData(pix) + static_cast<size_t>(hoehe - 1 - zeile) * pixGetWpl(pix);
      SET_DATA_BYTE(z, x, index);
    }
    ++x;
  };
  while (zeile < hoehe) {
    if (!l.passt(pos, 2)) return;  // a truncated file keeps what was read
    const uint32_t n = l.u8(pos), wert = l.u8(pos + 1);
    pos += 2;
    if (n > 0) {
      // RLE4 runs alternate the two nibbles, high first: n = 5 with 0x12 gives 1, 2, 1, 2, 1.
      for (uint32_t i = 0; i < n && x < breite; ++i) setzen(vier ? (i % 2 ? wert & 15 : wert >> 4) : wert);
      continue;
    }
    // After a zero byte, 0 ends the row, 1 ends the image and 2 moves right and up by the next two
    // bytes.
    if (wert == 0) { x = 0; ++zeile; continue; }
    if (wert == 1) return;
    if (wert == 2) {
      if (!l.passt(pos, 2)) return;
      x += static_cast<int>(l.u8(pos));
      zeile += static_cast<int>(l.u8(pos + 1));
      pos += 2;
      continue;
    }
    // `wert` literal pixels, padded to an even number of bytes.
    const size_t laenge = vier ? (wert + 1) / 2 : wert;
    if (!l.passt(pos, laenge)) return;
    for (uint32_t i = 0; i < wert && x < breite; ++i) {
      uint32_t b = l.u8(pos + (vier ? i / 2 : i));
      setzen(vier ? (i % 2 ? b & 15 : b >> 4) : b);
    }
    // Skips the whole literal even if the row was already full: five RLE4 pixels take 3 bytes plus
    // 1 of padding.
    pos += laenge + (laenge & 1);
  }
}

PixPtr bitfelderLesen(const Leser& l, const Kopf& k, int breite, int hoehe) {
  if (k.bits != 16 && k.bits != 32) kaputt();
  // The masks follow a 40-byte header, or are part of a longer one at the same place.
  if (!l.passt(54, 12)) kaputt();
  const uint32_t rot = l.u32(54), gruen = l.u32(58), blau = l.u32(62);
  const size_t bytesProPixel = k.bits / 8;
  // Rows are padded to 4 bytes: 3 pixels of 16 bits take 6 bytes, stored as 8.
  const size_t zeilenLaenge = (size_t(breite) * bytesProPixel + 3) & ~size_t{3};
  if (!l.passt(k.daten, zeilenLaenge * static_cast<size_t>(hoehe))) kaputt();
  PixPtr pix(pixCreate(breite, hoehe, 32));
  if (!pix) kaputt();
  pixSetSpp(pix.get(), 3);
  const bool vonOben = k.hoehe < 0;
  for (int y = 0; y < hoehe; ++y) {
    const size_t quelle = k.daten + zeilenLaenge * static_cast<size_t>(vonOben ? y : hoehe - 1 - y);
    l_uint32* z = pixGetData(pix.get()) + static_cast<size_t>(y) * pixGetWpl(pix.get());
    for (int x = 0; x < breite; ++x) {
      const size_t p = quelle + size_t(x) * bytesProPixel;
      const uint32_t v = k.bits == 16 ? l.u16(p) : l.u32(p);
      z[x] = kanal(v, rot) << 24 | kanal(v, gruen) << 16 | kanal(v, blau) << 8 | 0xff;
    }
  }
  return pix;
}

}  // namespace

bool istBmpSonderform(std::string_view bytes) {
  std::optional<Kopf> k = kopfLesen(bytes);
  return k && (k->verfahren == kRle8 || k->verfahren == kRle4 || k->verfahren == kBitfelder);
}

PixPtr bmpLaden(std::string_view bytes) {
  std::optional<Kopf> k = kopfLesen(bytes);
  if (!k) kaputt();
  // The 64-bit fields let even the smallest 32-bit height be negated, and keep the area product
  // below from overflowing.
  const int64_t breite = k->breite, hoehe = k->hoehe < 0 ? -k->hoehe : k->hoehe;
  if (breite <= 0 || hoehe <= 0 || breite * hoehe > kMaxVollbild) kaputt();
  Leser l{bytes};
  PixPtr pix;
  if (k->verfahren == kBitfelder) {
    pix = bitfelderLesen(l, *k, static_cast<int>(breite), static_cast<int>(hoehe));
  } else if ((k->verfahren == kRle8 && k->bits == 8) || (k->verfahren == kRle4 && k->bits == 4)) {
    // Run-length coded images are stored bottom-up only.
    if (k->hoehe < 0) kaputt();
    pix = palettenBild(l, *k, static_cast<int>(breite), static_cast<int>(hoehe));
    if (k->daten >= bytes.size()) kaputt();
    const uint32_t farben = static_cast<uint32_t>(pixcmapGetCount(pixGetColormap(pix.get())));
    if (farben == 0) kaputt();
    rleLesen(l, k->daten, pix.get(), k->verfahren == kRle4, farben);
  } else {
    kaputt();
  }
  if (k->proMeter > 0) {
    // Pixels per metre to dots per inch, rounded: 2835 gives 72.
    const int dpi = static_cast<int>(k->proMeter * 0.0254 + 0.5);
    pixSetResolution(pix.get(), dpi, dpi);
  }
  return pix;
}

}  // namespace ocr
