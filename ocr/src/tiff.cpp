#include "tiff.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bild.hpp"
#include "exif.hpp"
#include "fehler.hpp"
#include "groesse.hpp"
#include "verkleinern.hpp"

namespace ocr {
namespace {

constexpr uint32_t kBand = 64;                    // rows decoded at a time where strips are huge
constexpr uint64_t kBandBytes = 64ull << 20;      // a whole strip or tile row is read at once below this

struct Speicher {
  std::string_view d;
  uint64_t pos = 0;
};

tmsize_t lesen(thandle_t h, void* ziel, tmsize_t n) {
  auto* s = static_cast<Speicher*>(h);
  if (n <= 0 || s->pos >= s->d.size()) return 0;
  const uint64_t anzahl = std::min<uint64_t>(static_cast<uint64_t>(n), s->d.size() - s->pos);
  std::memcpy(ziel, s->d.data() + s->pos, anzahl);
  s->pos += anzahl;
  return static_cast<tmsize_t>(anzahl);
}
tmsize_t schreiben(thandle_t, void*, tmsize_t) { return -1; }
toff_t suchen(thandle_t h, toff_t versatz, int woher) {
  auto* s = static_cast<Speicher*>(h);
  uint64_t basis = woher == SEEK_CUR ? s->pos : woher == SEEK_END ? s->d.size() : 0;
  s->pos = basis + versatz;
  return s->pos;
}
int schliessen(thandle_t) { return 0; }
toff_t groesse(thandle_t h) { return static_cast<Speicher*>(h)->d.size(); }
int abbilden(thandle_t, void**, toff_t*) { return 0; }
void freigeben(thandle_t, void*, toff_t) {}

struct TiffZu {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// How the stored samples of a simple file are turned into grey or RGB bytes.
struct Aufbau {
  int kanaele = 0;  // 1 grey, 3 RGB
  int bits = 0;     // 1, 8 or 16 per sample
  int proPixel = 0; // stored samples per pixel
  bool invertiert = false;
  int alpha = 0;    // 0 none, else EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA
};

// Files whose rows the decoder hands out one after another, as nearly every scanner and image
// program writes them: strips, samples interleaved, 1/8/16-bit grey or 8/16-bit RGB. Such files are
// read row by row, so even one strip holding the whole picture is decoded once and never held.
bool einfach(TIFF* tif, Aufbau& a) {
  uint16_t bits = 1, proPixel = 1, planar = PLANARCONFIG_CONTIG, foto = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &proPixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &foto))
    return false;
  uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (format != SAMPLEFORMAT_UINT) return false;
  if (foto == PHOTOMETRIC_MINISBLACK || foto == PHOTOMETRIC_MINISWHITE) {
    a.kanaele = 1;
  } else if (foto == PHOTOMETRIC_RGB && bits != 1) {
    a.kanaele = 3;
  } else {
    return false;
  }
  if (bits != 1 && bits != 8 && bits != 16) return false;
  if (proPixel != a.kanaele && !(proPixel == a.kanaele + 1 && bits != 1)) return false;
  a.bits = bits;
  a.proPixel = proPixel;
  a.invertiert = foto == PHOTOMETRIC_MINISWHITE;
  if (proPixel > a.kanaele) {
    uint16_t extra = 0;
    uint16_t* arten = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &arten) && extra == 1 && arten &&
        (arten[0] == EXTRASAMPLE_ASSOCALPHA || arten[0] == EXTRASAMPLE_UNASSALPHA))
      a.alpha = arten[0];
  }
  return true;
}

uint32_t probe(const uint8_t* zeile, const Aufbau& a, size_t i) {
  if (a.bits == 8) return zeile[i];
  if (a.bits == 16) return reinterpret_cast<const uint16_t*>(zeile)[i] >> 8;  // native order after decoding
  return (zeile[i >> 3] >> (7 - (i & 7)) & 1) ? 255 : 0;
}

void zeilenweise(TIFF* tif, const Aufbau& a, uint32_t breite, uint32_t hoehe, Verkleinerer& v) {
  const tmsize_t laenge = TIFFScanlineSize(tif);
  if (laenge <= 0) throw Fehlschlag(kBildLesen);
  std::vector<uint8_t> roh(static_cast<size_t>(laenge));
  std::vector<uint8_t> zeile(static_cast<size_t>(breite) * static_cast<size_t>(a.kanaele));
  for (uint32_t y = 0; y < hoehe; ++y) {
    if (TIFFReadScanline(tif, roh.data(), y, 0) < 0) throw Fehlschlag(kBildLesen);
    for (size_t x = 0; x < breite; ++x) {
      const size_t i = x * static_cast<size_t>(a.proPixel);
      const uint32_t deckung = a.alpha ? probe(roh.data(), a, i + static_cast<size_t>(a.kanaele)) : 255;
      for (int k = 0; k < a.kanaele; ++k) {
        uint32_t w = probe(roh.data(), a, i + static_cast<size_t>(k));
        if (a.invertiert) w = 255 - w;
        // Laid on white; premultiplied colours only lack the white's share.
        if (a.alpha == EXTRASAMPLE_ASSOCALPHA) w = std::min<uint32_t>(255, w + 255 - deckung);
        if (a.alpha == EXTRASAMPLE_UNASSALPHA) w = (w * deckung + 255 * (255 - deckung) + 127) / 255;
        zeile[x * static_cast<size_t>(a.kanaele) + static_cast<size_t>(k)] = static_cast<uint8_t>(w);
      }
    }
    v.zeile(zeile.data());
  }
}

// Every other kind (tiles, palettes, YCbCr, separate planes, 2/4 bits ...) through libtiff's RGBA
// reader, in bands of whole strips or tile rows where those are small enough, since a band that
// cuts a strip makes the decoder start that strip again.
void inBaendern(TIFF* tif, uint32_t breite, uint32_t hoehe, bool grau, Verkleinerer& v) {
  char meldung[1024] = {};
  if (!TIFFRGBAImageOK(tif, meldung)) throw Fehlschlag(kBildLesen);
  TIFFRGBAImage bild{};
  if (!TIFFRGBAImageBegin(&bild, tif, 1, meldung)) throw Fehlschlag(kBildLesen);
  std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> ende(&bild, [](TIFFRGBAImage* b) { TIFFRGBAImageEnd(b); });
  // Rows in stored order: the orientation is applied to the small result.
  bild.req_orientation = bild.orientation;
  uint32_t einheit = 0;
  if (!TIFFGetField(tif, TIFFIsTiled(tif) ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &einheit)) einheit = hoehe;
  uint32_t band = std::min(hoehe, std::max(kBand, einheit));
  if (uint64_t{breite} * band * 4 > kBandBytes) band = std::min(hoehe, kBand);
  std::vector<uint32_t> raster(static_cast<size_t>(breite) * band);
  std::vector<uint8_t> zeile(static_cast<size_t>(breite) * (grau ? 1 : 3));
  for (uint32_t oben = 0; oben < hoehe; oben += band) {
    const uint32_t n = std::min(band, hoehe - oben);
    bild.row_offset = static_cast<int>(oben);
    bild.col_offset = 0;
    if (!TIFFRGBAImageGet(&bild, raster.data(), breite, n)) throw Fehlschlag(kBildLesen);
    for (uint32_t y = 0; y < n; ++y) {
      const uint32_t* q = raster.data() + static_cast<size_t>(y) * breite;
      for (uint32_t x = 0; x < breite; ++x) {
        // Colours come premultiplied by alpha: laying them on white adds the missing light.
        const uint32_t p = q[x], weiss = 255 - TIFFGetA(p);
        if (grau) {
          zeile[x] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetR(p) + weiss));
        } else {
          uint8_t* z = &zeile[static_cast<size_t>(x) * 3];
          z[0] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetR(p) + weiss));
          z[1] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetG(p) + weiss));
          z[2] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetB(p) + weiss));
        }
      }
      v.zeile(zeile.data());
    }
  }
}

}  // namespace

bool istTiff(std::string_view bytes) {
  if (bytes.size() < 4) return false;
  const std::string_view k = bytes.substr(0, 4);
  return k == std::string_view("II*\0", 4) || k == std::string_view("MM\0*", 4) ||
         k == std::string_view("II+\0", 4) || k == std::string_view("MM\0+", 4);
}

PixPtr tiffLaden(std::string_view bytes, int kante) {
  // The library's messages would go to standard error; its results are checked instead.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  Speicher speicher{bytes};
  std::unique_ptr<TIFF, TiffZu> tif(TIFFClientOpen("eingabe", "rm", &speicher, &lesen, &schreiben, &suchen,
                                                   &schliessen, &groesse, &abbilden, &freigeben));
  if (!tif) throw Fehlschlag(kBildLesen);
  uint32_t breite = 0, hoehe = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &breite);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &hoehe);
  if (breite == 0 || hoehe == 0 || int64_t{breite} * hoehe > kMaxPixel) throw Fehlschlag(kBildLesen);
  uint16_t fotometrie = PHOTOMETRIC_RGB, orientierung = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PHOTOMETRIC, &fotometrie);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientierung);
  Aufbau aufbau;
  const bool zeilen = einfach(tif.get(), aufbau);
  // libtiff's RGBA reader decodes a whole strip or tile at once, and one may hold the whole picture.
  if (!zeilen && int64_t{breite} * hoehe > kMaxVollbild) throw Fehlschlag(kBildLesen);
  const bool grau = zeilen ? aufbau.kanaele == 1
                           : fotometrie == PHOTOMETRIC_MINISBLACK || fotometrie == PHOTOMETRIC_MINISWHITE;
  const int w = static_cast<int>(breite), h = static_cast<int>(hoehe);
  Groesse g = std::max(w, h) > kante ? zielGroesse(w, h, kante) : Groesse{w, h};
  try {
    Verkleinerer v(w, h, g.breite, g.hoehe, grau ? 1 : 3);
    if (zeilen) {
      zeilenweise(tif.get(), aufbau, breite, hoehe, v);
    } else {
      inBaendern(tif.get(), breite, hoehe, grau, v);
    }
    PixPtr pix = v.fertig();
    if (!pix) throw Fehlschlag(kBildLesen);
    if (orientierung != ORIENTATION_TOPLEFT) {
      // TIFF orientations count like the EXIF ones.
      PixPtr gedreht = aufrichten(pix.get(), orientierung);
      if (!gedreht) throw Fehlschlag(kBildLesen);
      pix = std::move(gedreht);
    }
    float aufloesung = 0;
    uint16_t einheit = RESUNIT_INCH;
    if (TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &aufloesung) && aufloesung > 0 && aufloesung < 100000) {
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &einheit);
      const double dpi = einheit == RESUNIT_CENTIMETER ? aufloesung * 2.54 : aufloesung;
      pixSetResolution(pix.get(), static_cast<int>(dpi + 0.5), static_cast<int>(dpi + 0.5));
    }
    return pix;
  } catch (const std::bad_alloc&) {
    throw Fehlschlag(kBildLesen);
  }
}

}  // namespace ocr
