/*
 * Shrinks a picture by area averaging while its rows stream through, and brings a finished Pix of
 * various depths into the same grey or RGB form. Source rows are added into sums per target
 * column; once the next source row would map to another target row, the sums are divided, written
 * out and cleared. At equal sizes rows are copied straight across. Rows must arrive from top to
 * bottom and in full number before the result is fetched. normiertVerkleinert unpacks its rows
 * into bytes and sends them along this same path.
 */
#include "verkleinern.hpp"

#include <algorithm>
#include <array>
#include <new>

namespace ocr {

Verkleinerer::Verkleinerer(int breite, int hoehe, int zielBreite, int zielHoehe, int kanaele)
    : breite_(breite),
      hoehe_(hoehe),
      zielBreite_(zielBreite),
      zielHoehe_(zielHoehe),
      kanaele_(kanaele),
      gleichGross_(zielBreite == breite && zielHoehe == hoehe) {
  spalte_.resize(static_cast<size_t>(breite));
  anzahl_.assign(static_cast<size_t>(zielBreite), 0);
  // With a target no wider than the source, every target column receives at least one source
  // column, so the later division never meets a zero count. Five columns onto two map to 0, 0, 0,
  // 1, 1, giving counts 3 and 2.
  for (int x = 0; x < breite; ++x) {
    spalte_[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * zielBreite / breite);
    ++anzahl_[static_cast<size_t>(spalte_[static_cast<size_t>(x)])];
  }
  summen_.assign(static_cast<size_t>(zielBreite) * static_cast<size_t>(kanaele), 0);
  puffer_.resize(static_cast<size_t>(breite) * static_cast<size_t>(kanaele));
  ziel_.reset(pixCreate(zielBreite, zielHoehe, kanaele == 1 ? 8 : 32));
  if (!ziel_) throw std::bad_alloc();
  // Three samples per pixel, so the 0xff written into the low byte is not taken for alpha.
  if (kanaele != 1) pixSetSpp(ziel_.get(), 3);
}

void Verkleinerer::zeile(const uint8_t* daten) {
  // Surplus rows are dropped, so the target is not written past its end.
  if (quellZeile_ >= hoehe_) return;
  if (gleichGross_) {
    uebernehmen(daten);
    return;
  }
  // A bin holds at most kMaxPixel / kArbeitsKante source pixels (the target's longer side is
  // kArbeitsKante), so the sums stay far below 2^32.
  if (kanaele_ == 1) {
    for (int x = 0; x < breite_; ++x) summen_[static_cast<size_t>(spalte_[static_cast<size_t>(x)])] += daten[x];
  } else {
    for (int x = 0; x < breite_; ++x) {
      uint32_t* s = &summen_[static_cast<size_t>(spalte_[static_cast<size_t>(x)]) * 3];
      const uint8_t* p = daten + static_cast<size_t>(x) * 3;
      s[0] += p[0];
      s[1] += p[1];
      s[2] += p[2];
    }
  }
  ++zeilenImBand_;
  ++quellZeile_;
  // The band closes when the next row falls into another target row. With five rows onto two, the
  // third gives 2*2/5 = 0 and 3*2/5 = 1, so rows 0 to 2 are averaged together, then rows 3 and 4.
  const int diese = static_cast<int>(int64_t{quellZeile_ - 1} * zielHoehe_ / hoehe_);
  const int naechste = static_cast<int>(int64_t{quellZeile_} * zielHoehe_ / hoehe_);
  if (quellZeile_ == hoehe_ || naechste != diese) ausgeben();
}

void Verkleinerer::zeileMitAlpha(const uint8_t* daten) {
  const size_t schritt = static_cast<size_t>(kanaele_) + 1;
  for (size_t x = 0; x < static_cast<size_t>(breite_); ++x) {
    const uint8_t* p = daten + x * schritt;
    uint8_t* z = &puffer_[x * static_cast<size_t>(kanaele_)];
    const uint32_t a = p[kanaele_];
    // The 127 rounds to nearest: value 100 at alpha 128 gives (12800 + 32385 + 127) / 255 = 177.
    for (int k = 0; k < kanaele_; ++k) z[k] = static_cast<uint8_t>((p[k] * a + 255 * (255 - a) + 127) / 255);
  }
  zeile(puffer_.data());
}

// Most photos are within the working size: a bin is one pixel, and averaging it would cost a
// division per channel and pixel for nothing.
void Verkleinerer::uebernehmen(const uint8_t* daten) {
  l_uint32* z = pixGetData(ziel_.get()) + static_cast<size_t>(zielZeile_) * pixGetWpl(ziel_.get());
  if (kanaele_ == 1) {
    // Leptonica packs bytes into 32-bit words with the leftmost pixel on top, so a plain memory
    // copy would reorder them on little-endian machines.
    for (int x = 0; x < breite_; ++x) SET_DATA_BYTE(z, x, daten[x]);
  } else {
    for (int x = 0; x < breite_; ++x, daten += 3)
      z[x] = uint32_t{daten[0]} << 24 | uint32_t{daten[1]} << 16 | uint32_t{daten[2]} << 8 | 0xff;
  }
  ++quellZeile_;
  ++zielZeile_;
}

void Verkleinerer::ausgeben() {
  if (zielZeile_ < zielHoehe_) {
    l_uint32* z = pixGetData(ziel_.get()) + static_cast<size_t>(zielZeile_) * pixGetWpl(ziel_.get());
    for (int j = 0; j < zielBreite_; ++j) {
      // Source pixels in the bin, columns times rows. Adding half of it rounds to nearest: a sum
      // of 1000 over 3 x 2 pixels gives 1003 / 6 = 167.
      const uint32_t teiler = anzahl_[static_cast<size_t>(j)] * static_cast<uint32_t>(zeilenImBand_);
      const uint32_t* s = &summen_[static_cast<size_t>(j) * static_cast<size_t>(kanaele_)];
      if (kanaele_ == 1) {
        SET_DATA_BYTE(z, j, (s[0] + teiler / 2) / teiler);
      } else {
        z[j] = ((s[0] + teiler / 2) / teiler) << 24 | ((s[1] + teiler / 2) / teiler) << 16 |
               ((s[2] + teiler / 2) / teiler) << 8 | 0xff;
      }
    }
  }
  ++zielZeile_;
  zeilenImBand_ = 0;
  std::fill(summen_.begin(), summen_.end(), 0);
}

PixPtr Verkleinerer::fertig() {
  // Too few rows leave part of the target unwritten, so nothing is returned; otherwise ownership
  // passes to the caller.
  if (zielZeile_ != zielHoehe_) return nullptr;
  return std::move(ziel_);
}

PixPtr normiertVerkleinert(Pix* pix, int zielBreite, int zielHoehe) {
  const int breite = pixGetWidth(pix), hoehe = pixGetHeight(pix), tiefe = pixGetDepth(pix);
  PixColormap* karte = pixGetColormap(pix);
  l_int32 bunt = 0, deckend = 1;
  if (karte) {
    pixcmapHasColor(karte, &bunt);
    pixcmapIsOpaque(karte, &deckend);
  }
  // A palette without colour has equal red, green and blue, so one channel carries it.
  const int kanaele = tiefe == 32 || bunt ? 3 : 1;
  const bool alpha = (tiefe == 32 && pixGetSpp(pix) == 4) || !deckend;
  // Palette entries (or grey levels) as RGBA.
  std::array<std::array<uint8_t, 4>, 256> farbe{};
  // 16- and 32-bit pixels bypass the table. Without a palette, 2-bit levels become 0, 85, 170 and
  // 255; indices beyond a palette's end stay opaque black.
  const int stufen = tiefe <= 8 ? 1 << tiefe : 0;
  for (int i = 0; i < stufen; ++i) {
    l_int32 r = 0, g = 0, b = 0, a = 255;
    if (karte && i < pixcmapGetCount(karte)) {
      pixcmapGetRGBA(karte, i, &r, &g, &b, &a);
    } else if (!karte) {
      // 1-bit images hold black as 1; deeper grey images hold white as the largest value.
      r = g = b = tiefe == 1 ? (i ? 0 : 255) : i * 255 / (stufen - 1);
    }
    farbe[static_cast<size_t>(i)] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                                     static_cast<uint8_t>(a)};
  }
  try {
    Verkleinerer v(breite, hoehe, zielBreite, zielHoehe, kanaele);
    const int schritt = kanaele + (alpha ? 1 : 0);
    std::vector<uint8_t> zeile(static_cast<size_t>(breite) * static_cast<size_t>(schritt));
    for (int y = 0; y < hoehe; ++y) {
      const l_uint32* q = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
      uint8_t* z = zeile.data();
      for (int x = 0; x < breite; ++x, z += schritt) {
        std::array<uint8_t, 4> p{};
        if (tiefe == 32) {
          const l_uint32 w = q[x];
          p = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8),
               static_cast<uint8_t>(w)};
        } else if (tiefe == 16) {
          const auto g = static_cast<uint8_t>(GET_DATA_TWO_BYTES(q, x) >> 8);
          p = {g, g, g, 255};
        } else {
          const l_uint32 i = tiefe == 8 ? GET_DATA_BYTE(q, x)
                             : tiefe == 4 ? GET_DATA_QBIT(q, x)
                             : tiefe == 2 ? GET_DATA_DIBIT(q, x)
                                          : GET_DATA_BIT(q, x);
          p = farbe[i];
        }
        if (kanaele == 1) {
          z[0] = p[0];
          if (alpha) z[1] = p[3];
        } else {
          z[0] = p[0];
          z[1] = p[1];
          z[2] = p[2];
          if (alpha) z[3] = p[3];
        }
      }
      if (alpha) {
        v.zeileMitAlpha(zeile.data());
      } else {
        v.zeile(zeile.data());
      }
    }
    return v.fertig();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace ocr
