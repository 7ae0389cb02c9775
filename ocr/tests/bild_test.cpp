// Image decoding to the working image, and the preview.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <cstdio>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "bild.hpp"
#include "fehler.hpp"
#include "hilfe.hpp"
#include "jpeg.hpp"
#include "vorschau.hpp"

namespace ocr {
namespace {

using test::fixture;

std::string lesenFehler(std::string_view bytes) {
  try {
    bildLaden(bytes);
    return "kein Fehlschlag";
  } catch (const Fehlschlag& f) {
    return f.what();
  }
}

std::string pngChunk(const std::string& typ, const std::string& daten) {
  std::string c;
  uint32_t n = static_cast<uint32_t>(daten.size());
  for (int s = 24; s >= 0; s -= 8) c += static_cast<char>(n >> s);
  c += typ + daten;
  uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), static_cast<uInt>(c.size() - 4));
  for (int s = 24; s >= 0; s -= 8) c += static_cast<char>(crc >> s);
  return c;
}

// A valid, small PNG of `breite` x `hoehe` white 1-bit pixels: cheap to store, large to decode.
std::string weissesPng(uint32_t breite, uint32_t hoehe) {
  std::string ihdr;
  for (uint32_t v : {breite, hoehe})
    for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>(v >> s);
  ihdr += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, filter 0, no interlace
  std::string roh;
  std::string zeile(1 + (breite + 7) / 8, '\xff');
  zeile[0] = '\0';
  for (uint32_t y = 0; y < hoehe; ++y) roh += zeile;
  uLongf laenge = compressBound(static_cast<uLong>(roh.size()));
  std::string gepackt(laenge, '\0');
  compress2(reinterpret_cast<Bytef*>(gepackt.data()), &laenge, reinterpret_cast<const Bytef*>(roh.data()),
            static_cast<uLong>(roh.size()), 9);
  gepackt.resize(laenge);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", gepackt) +
         pngChunk("IEND", "");
}

std::string alsJpeg(Pix* pix) {
  l_uint8* daten = nullptr;
  size_t n = 0;
  pixWriteMemJpeg(&daten, &n, pix, 75, 0);
  std::string s(reinterpret_cast<char*>(daten), n);
  lept_free(daten);
  return s;
}

// A JPEG of `breite` x `hoehe` in colour space `raum`, written row by row (so the test never holds
// it decoded): the pixel `block` over the top left quarter, `rest` elsewhere. Mostly uniform, so
// even 100 megapixels stay small.
std::string jpegSchreiben(int breite, int hoehe, J_COLOR_SPACE raum, const std::vector<uint8_t>& block,
                          const std::vector<uint8_t>& rest) {
  jpeg_compress_struct c{};
  jpeg_error_mgr fehler{};
  c.err = jpeg_std_error(&fehler);
  jpeg_create_compress(&c);
  unsigned char* daten = nullptr;
  unsigned long n = 0;
  jpeg_mem_dest(&c, &daten, &n);
  const size_t k = block.size();
  c.image_width = static_cast<JDIMENSION>(breite);
  c.image_height = static_cast<JDIMENSION>(hoehe);
  c.input_components = static_cast<int>(k);
  c.in_color_space = raum;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> oben(static_cast<size_t>(breite) * k), unten(oben.size());
  for (size_t x = 0; x < static_cast<size_t>(breite); ++x)
    for (size_t i = 0; i < k; ++i) {
      oben[x * k + i] = x < static_cast<size_t>(breite / 2) ? block[i] : rest[i];
      unten[x * k + i] = rest[i];
    }
  for (int y = 0; y < hoehe; ++y) {
    JSAMPROW z = y < hoehe / 2 ? oben.data() : unten.data();
    jpeg_write_scanlines(&c, &z, 1);
  }
  jpeg_finish_compress(&c);
  std::string s(reinterpret_cast<char*>(daten), n);
  jpeg_destroy_compress(&c);
  free(daten);
  return s;
}

std::string grossesJpeg(int breite, int hoehe) {
  return jpegSchreiben(breite, hoehe, JCS_RGB, {160, 0, 0}, {255, 255, 255});
}

TEST(Datei, NurLesbareGewoehnlicheDateien) {
  EXPECT_FALSE(dateiLesen("/gibt/es/nicht.png"));
  EXPECT_FALSE(dateiLesen(MW_OCR_FIXTURES));
  auto inhalt = dateiLesen(fixture("leer.png"));
  ASSERT_TRUE(inhalt);
  EXPECT_EQ(*inhalt, test::dateiInhalt(fixture("leer.png")));
}

TEST(BildLaden, AufrechtInGrauOderRgb) {
  struct Fall { const char* name; int breite, hoehe, tiefe; };
  for (const Fall& f : std::vector<Fall>{
           {"foto.jpg", 1700, 206, 32},  // stored 206x1700 with orientation 6
           {"deutsch.heic", 1200, 145, 32},
           {"deutsch.png", 2121, 580, 8},
           {"transparent.png", 900, 200, 8},  // grey with transparency stays grey
       }) {
    Bild b = bildLaden(test::dateiInhalt(fixture(f.name)));
    EXPECT_EQ(pixGetWidth(b.pix.get()), f.breite) << f.name;
    EXPECT_EQ(pixGetHeight(b.pix.get()), f.hoehe) << f.name;
    EXPECT_EQ(pixGetDepth(b.pix.get()), f.tiefe) << f.name;
  }
  EXPECT_EQ(bildLaden(test::dateiInhalt(fixture("deutsch.png"))).dpi, 300);
}

TEST(BildLaden, DurchsichtigesWirdWeiss) {
  Bild b = bildLaden(test::dateiInhalt(fixture("transparent.png")));
  ASSERT_EQ(pixGetDepth(b.pix.get()), 8);
  l_uint32 ecke = 0;
  pixGetPixel(b.pix.get(), 0, 0, &ecke);
  EXPECT_EQ(ecke, 255u);
  // The black letters stay black.
  l_int32 dunkle = 0;
  PixPtr schwarz(pixThresholdToBinary(b.pix.get(), 80));
  pixCountPixels(schwarz.get(), &dunkle, nullptr);
  EXPECT_GT(dunkle, 1000);
}

// A BMP with a 40-byte header: 32-bit pixels under the masks R 0x00ff0000, G 0x0000ff00,
// B 0x000000ff, rows bottom-up; `pixel` row by row from the top.
std::string bitfelderBmp(int breite, int hoehe, const std::vector<uint32_t>& pixel) {
  auto u32 = [](uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  std::string kopf = u32(40) + u32(static_cast<uint32_t>(breite)) + u32(static_cast<uint32_t>(hoehe)) +
                     std::string("\x01\x00\x20\x00", 4) + u32(3) + u32(0) + u32(3780) + u32(3780) + u32(0) + u32(0) +
                     u32(0x00ff0000) + u32(0x0000ff00) + u32(0x000000ff);
  std::string daten;
  for (int y = hoehe - 1; y >= 0; --y)
    for (int x = 0; x < breite; ++x) daten += u32(pixel[static_cast<size_t>(y * breite + x)]);
  const uint32_t versatz = 14 + static_cast<uint32_t>(kopf.size());
  return "BM" + u32(versatz + static_cast<uint32_t>(daten.size())) + u32(0) + u32(versatz) + kopf + daten;
}

TEST(BildLaden, BmpWieBildprogrammeSieSchreiben) {
  // Run-length coded palette, as ImageMagick writes an image of few colours by default.
  Bild palette = bildLaden(test::dateiInhalt(fixture("palette.bmp")));
  EXPECT_EQ(pixGetWidth(palette.pix.get()), 900);
  EXPECT_EQ(pixGetHeight(palette.pix.get()), 200);
  l_uint32 ecke = 0;
  pixGetPixel(palette.pix.get(), 0, 0, &ecke);
  EXPECT_EQ(ecke & 0xff, 0xffu);
  PixPtr schwarz(pixThresholdToBinary(pixGetDepth(palette.pix.get()) == 8
                                          ? palette.pix.get()
                                          : PixPtr(pixConvertRGBToLuminance(palette.pix.get())).get(),
                                      80));
  l_int32 dunkle = 0;
  pixCountPixels(schwarz.get(), &dunkle, nullptr);
  EXPECT_GT(dunkle, 1000);

  // 32-bit pixels with bit-field masks; 3780 pixels per metre are 96 dpi.
  Bild farben = bildLaden(bitfelderBmp(2, 2, {0xff0000, 0x00ff00, 0x0000ff, 0xffffff}));
  ASSERT_EQ(pixGetDepth(farben.pix.get()), 32);
  EXPECT_EQ(farben.dpi, 96);
  const std::pair<std::pair<int, int>, l_uint32> erwartet[] = {
      {{0, 0}, 0xff0000}, {{1, 0}, 0x00ff00}, {{0, 1}, 0x0000ff}, {{1, 1}, 0xffffff}};
  for (const auto& [stelle, farbe] : erwartet) {
    l_uint32 p = 0;
    pixGetPixel(farben.pix.get(), stelle.first, stelle.second, &p);
    EXPECT_EQ(p >> 8, farbe) << stelle.first << "," << stelle.second;
  }
}

TEST(BildLaden, VerstuemmelteBmpWerdenSicherAbgelehntOderGelesen) {
  const std::string heil = test::dateiInhalt(fixture("palette.bmp"));
  // Header fields that claim more than the file holds.
  std::string riesig = heil;
  riesig[18] = '\xff';
  riesig[19] = '\xff';
  riesig[20] = '\x00';
  riesig[21] = '\x01';  // 16 million pixels wide
  EXPECT_EQ(lesenFehler(riesig), std::string(kBildLesen));
  EXPECT_EQ(lesenFehler(bitfelderBmp(2, 2, {1, 2, 3, 4}).substr(0, 70)), std::string(kBildLesen));
  // Random byte changes and cuts: every result is a picture or the reading failure, nothing else.
  uint32_t x = 99;
  for (int runde = 0; runde < 300; ++runde) {
    std::string kaputt = heil.substr(0, runde % 3 == 0 ? heil.size() * (runde % 97) / 97 : heil.size());
    for (int i = 0; i < 8 && !kaputt.empty(); ++i) {
      x = x * 1103515245u + 12345u;
      kaputt[(x >> 8) % kaputt.size()] = static_cast<char>(x >> 24);
    }
    std::string ergebnis = lesenFehler(kaputt);
    EXPECT_TRUE(ergebnis == "kein Fehlschlag" || ergebnis == kBildLesen) << ergebnis;
  }
}

TEST(BildLaden, GrosseBilderAufHoechstens4000) {
  PixPtr grau(pixCreate(6000, 4000, 8));
  pixSetAll(grau.get());
  pixSetPixel(grau.get(), 10, 10, 0);
  Bild jpeg = bildLaden(alsJpeg(grau.get()));  // decoded reduced, then scaled exactly
  EXPECT_EQ(pixGetWidth(jpeg.pix.get()), 4000);
  EXPECT_EQ(pixGetHeight(jpeg.pix.get()), 2666);

  // TIFF is read in bands of rows and scaled on the way: a grey one stays grey, colours stay.
  PixPtr bunt(pixCreate(6000, 300, 32));
  pixSetAllArbitrary(bunt.get(), 0x2040c0ff);
  for (auto [pix, tiefe] : {std::pair{grau.get(), 8}, std::pair{bunt.get(), 32}}) {
    l_uint8* daten = nullptr;
    size_t n = 0;
    ASSERT_EQ(pixWriteMem(&daten, &n, pix, IFF_TIFF_ZIP), 0);
    std::string tiff(reinterpret_cast<char*>(daten), n);
    lept_free(daten);
    Bild b = bildLaden(tiff);
    EXPECT_EQ(pixGetWidth(b.pix.get()), 4000);
    EXPECT_EQ(pixGetHeight(b.pix.get()), pixGetHeight(pix) * 2 / 3);
    ASSERT_EQ(pixGetDepth(b.pix.get()), tiefe);
    l_uint32 mitte = 0;
    pixGetPixel(b.pix.get(), 2000, 100, &mitte);
    EXPECT_EQ(tiefe == 8 ? mitte : mitte >> 8, tiefe == 8 ? 255u : 0x2040c0u);
  }

  Bild png = bildLaden(weissesPng(3000, 9000));
  EXPECT_EQ(pixGetWidth(png.pix.get()), 1333);
  EXPECT_EQ(pixGetHeight(png.pix.get()), 4000);
}

// TIFF kinds beside the common strips: written with libtiff, 256 x 128 stored pixels, the left half
// of the first 64 stored rows dark and the rest light.
struct TiffArt {
  const char* name;
  bool kacheln;
  uint16_t foto, bits, proPixel, orientierung;
  int breite, hoehe;  // upright
  std::pair<int, int> dunkel, hell;
};

std::string tiffSchreiben(const test::TempOrdner& t, const TiffArt& a) {
  const std::string pfad = t.pfad(std::string(a.name) + ".tif");
  TIFF* tif = TIFFOpen(pfad.c_str(), "w");
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 256);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 128);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, a.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, a.proPixel);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, a.foto);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, a.orientierung);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  if (a.proPixel == 2) {
    uint16_t art = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &art);
  }
  std::vector<uint16_t> rot(256, 0xffff), gruen(256, 0xffff), blau(256, 0xffff);
  rot[0] = gruen[0] = blau[0] = 0x2000;
  if (a.foto == PHOTOMETRIC_PALETTE) TIFFSetField(tif, TIFFTAG_COLORMAP, rot.data(), gruen.data(), blau.data());
  // Samples of stored pixel (x, y), 8 or 16 bits; light pixels with alpha are fully transparent.
  auto pixel = [&](int x, int y, uint8_t* ziel) {
    const bool dunkel = x < 128 && y < 64;
    uint32_t w = a.foto == PHOTOMETRIC_PALETTE ? (dunkel ? 0 : 1)
                 : a.foto == PHOTOMETRIC_MINISWHITE ? (dunkel ? 0xdf : 0)
                 : a.proPixel == 2 ? (dunkel ? 0x2000 : 0) : (dunkel ? 0x20 : 0xff);
    std::vector<uint32_t> proben{w};
    if (a.proPixel == 2) proben.push_back(dunkel ? 0xffff : 0);
    for (size_t k = 0; k < proben.size(); ++k) {
      if (a.bits == 16) {
        reinterpret_cast<uint16_t*>(ziel)[k] = static_cast<uint16_t>(proben[k]);
      } else {
        ziel[k] = static_cast<uint8_t>(proben[k]);
      }
    }
  };
  const size_t proPixel = a.proPixel * a.bits / 8u;
  bool gut = true;
  if (a.kacheln) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 64);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 64);
    std::vector<uint8_t> kachel(64 * 64 * proPixel);
    for (int ky = 0; ky < 128; ky += 64)
      for (int kx = 0; kx < 256; kx += 64) {
        for (int y = 0; y < 64; ++y)
          for (int x = 0; x < 64; ++x) pixel(kx + x, ky + y, &kachel[(y * 64 + x) * proPixel]);
        gut = gut && TIFFWriteTile(tif, kachel.data(), kx, ky, 0, 0) >= 0;
      }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 128);
    std::vector<uint8_t> zeile(256 * proPixel);
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 256; ++x) pixel(x, y, &zeile[x * proPixel]);
      gut = gut && TIFFWriteScanline(tif, zeile.data(), y, 0) >= 0;
    }
  }
  TIFFClose(tif);
  return gut ? test::dateiInhalt(pfad) : std::string();
}

TEST(BildLaden, TiffArtenUndAusrichtung) {
  TIFFSetErrorHandler(nullptr);
  test::TempOrdner t;
  const TiffArt arten[] = {
      // 16-bit grey with transparency, rows in one strip: read row by row, laid on white.
      {"grau16alpha", false, PHOTOMETRIC_MINISBLACK, 16, 2, ORIENTATION_TOPLEFT, 256, 128, {64, 32}, {192, 96}},
      // Palette in tiles, stored bottom-up: libtiff's reader, then turned upright.
      {"palette", true, PHOTOMETRIC_PALETTE, 8, 1, ORIENTATION_BOTLEFT, 256, 128, {64, 96}, {64, 32}},
      // White-is-zero grey whose stored rows are the picture's columns.
      {"quer", false, PHOTOMETRIC_MINISWHITE, 8, 1, ORIENTATION_RIGHTTOP, 128, 256, {96, 64}, {32, 192}},
  };
  for (const TiffArt& a : arten) {
    SCOPED_TRACE(a.name);
    const std::string tiff = tiffSchreiben(t, a);
    ASSERT_FALSE(tiff.empty());
    Bild b = bildLaden(tiff);
    ASSERT_EQ(pixGetWidth(b.pix.get()), a.breite);
    ASSERT_EQ(pixGetHeight(b.pix.get()), a.hoehe);
    PixPtr grau(pixConvertTo8(b.pix.get(), 0));
    l_uint32 dunkel = 0, hell = 0;
    pixGetPixel(grau.get(), a.dunkel.first, a.dunkel.second, &dunkel);
    pixGetPixel(grau.get(), a.hell.first, a.hell.second, &hell);
    EXPECT_NEAR(dunkel, 0x20, 2);
    EXPECT_EQ(hell, 255u);
    // Damaged pixel data (they follow the 8-byte header) is a reading failure, not a picture.
    std::string kaputt = tiff;
    for (size_t i = 12; i < 20; ++i) kaputt[i] = '\xff';
    EXPECT_EQ(lesenFehler(kaputt), std::string(kBildLesen));
  }
  // Bilevel fax coding as scanners write it.
  PixPtr fax(pixCreate(256, 128, 1));
  pixRasterop(fax.get(), 0, 0, 128, 64, PIX_SET, nullptr, 0, 0);
  l_uint8* daten = nullptr;
  size_t n = 0;
  ASSERT_EQ(pixWriteMem(&daten, &n, fax.get(), IFF_TIFF_G4), 0);
  Bild b = bildLaden(std::string(reinterpret_cast<char*>(daten), n));
  lept_free(daten);
  ASSERT_EQ(pixGetDepth(b.pix.get()), 8);
  l_uint32 dunkel = 1, hell = 0;
  pixGetPixel(b.pix.get(), 64, 32, &dunkel);
  pixGetPixel(b.pix.get(), 192, 96, &hell);
  EXPECT_EQ(dunkel, 0u);
  EXPECT_EQ(hell, 255u);
}

// A PNG's eXIf chunk turns the picture like a JPEG's Exif segment. The stored 3 x 2 picture has
// the pixel values 1 2 3 / 4 5 6 (in its blue channel).
TEST(BildLaden, PngMitExifAufrecht) {
  PixPtr pix(pixCreate(3, 2, 32));
  for (int i = 0; i < 6; ++i) pixSetPixel(pix.get(), i % 3, i / 3, static_cast<l_uint32>(i + 1) << 8);
  l_uint8* daten = nullptr;
  size_t n = 0;
  ASSERT_EQ(pixWriteMem(&daten, &n, pix.get(), IFF_PNG), 0);
  const std::string png(reinterpret_cast<char*>(daten), n);
  lept_free(daten);
  const size_t nachIhdr = 8 + 25, vorIend = png.size() - 12;
  // Little-endian, IFD at 8, one entry: 0x0112 SHORT count 1, value at byte 18.
  const std::string ii("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
  const std::string mm("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x08\0\0\0\0\0\0", 26);
  std::string drei = ii, kaputt = ii;
  drei[18] = '\x03';
  kaputt[4] = '\x7f';  // IFD beyond the chunk
  struct Fall { const char* name; std::string datei; std::vector<std::vector<int>> zeilen; };
  const std::vector<Fall> faelle{
      {"6 vor den Bilddaten", png.substr(0, nachIhdr) + pngChunk("eXIf", ii) + png.substr(nachIhdr),
       {{4, 1}, {5, 2}, {6, 3}}},
      {"8 nach den Bilddaten", png.substr(0, vorIend) + pngChunk("eXIf", mm) + png.substr(vorIend),
       {{3, 6}, {2, 5}, {1, 4}}},
      {"3 mit Exif-Vorsatz", png.substr(0, nachIhdr) + pngChunk("eXIf", std::string("Exif\0\0", 6) + drei) +
       png.substr(nachIhdr), {{6, 5, 4}, {3, 2, 1}}},
      {"unlesbar", png.substr(0, nachIhdr) + pngChunk("eXIf", kaputt) + png.substr(nachIhdr),
       {{1, 2, 3}, {4, 5, 6}}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Bild b = bildLaden(f.datei);
    ASSERT_EQ(pixGetHeight(b.pix.get()), static_cast<int>(f.zeilen.size()));
    ASSERT_EQ(pixGetWidth(b.pix.get()), static_cast<int>(f.zeilen[0].size()));
    for (size_t y = 0; y < f.zeilen.size(); ++y)
      for (size_t x = 0; x < f.zeilen[y].size(); ++x) {
        l_uint32 wert = 0;
        pixGetPixel(b.pix.get(), static_cast<int>(x), static_cast<int>(y), &wert);
        EXPECT_EQ(static_cast<int>(wert >> 8 & 0xff), f.zeilen[y][x]) << x << "," << y;
      }
  }
}

TEST(BildLaden, UnlesbaresUndUebergrosses) {
  std::string zufall(5000, '\0');
  uint32_t x = 12345;
  for (char& c : zufall) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  const std::string kLesen(kBildLesen);
  EXPECT_EQ(lesenFehler(zufall), kLesen);
  EXPECT_EQ(lesenFehler(""), kLesen);
  std::string png = test::dateiInhalt(fixture("leer.png"));
  EXPECT_EQ(lesenFehler(png.substr(0, png.size() / 2)), kLesen);
  // 15000 x 14000 = 210 megapixels in a file of a few kilobytes: refused from its header.
  std::string gross = weissesPng(15000, 14000);
  ASSERT_LT(gross.size(), 200000u);
  EXPECT_EQ(lesenFehler(gross), kLesen);
  // The same size in a JPEG's frame header.
  std::string jpeg = grossesJpeg(16, 16);
  size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  for (auto [pos, wert] : {std::pair{sof + 5, 14000}, std::pair{sof + 7, 15000}}) {
    jpeg[pos] = static_cast<char>(wert >> 8);
    jpeg[pos + 1] = static_cast<char>(wert & 0xff);
  }
  EXPECT_EQ(lesenFehler(jpeg), kLesen);
  EXPECT_EQ(lesenFehler(jpeg.substr(0, sof)), kLesen);
}

TEST(BildLaden, JpegInDerArbeitsgroesseUnveraendert) {
  // Within the working size no pixel is averaged: the picture is what the decoder gives, as
  // Leptonica's own JPEG reader decodes it (the same library, the same DCT), in colour and in grey.
  for (const std::string& datei :
       {test::dateiInhalt(fixture("foto.jpg")), jpegSchreiben(301, 203, JCS_GRAYSCALE, {60}, {230})}) {
    PixPtr unsere = jpegLaden(datei, kArbeitsKante);
    l_int32 warnungen = 0;
    PixPtr leptonicas(pixReadMemJpeg(reinterpret_cast<const l_uint8*>(datei.data()), datei.size(), 0, 1,
                                     &warnungen, 0));
    ASSERT_TRUE(unsere && leptonicas);
    l_int32 gleich = 0;
    ASSERT_EQ(pixEqual(unsere.get(), leptonicas.get(), &gleich), 0);
    EXPECT_TRUE(gleich) << pixGetWidth(unsere.get()) << "x" << pixGetHeight(unsere.get());
  }
}

TEST(BildLaden, HundertachtMegapixelUndJpegFarbraeume) {
  // A phone's 108-megapixel photo: decoded at reduced size straight to the working size.
  Bild jpeg = bildLaden(grossesJpeg(12000, 9000));
  ASSERT_EQ(pixGetWidth(jpeg.pix.get()), 4000);
  ASSERT_EQ(pixGetHeight(jpeg.pix.get()), 3000);
  ASSERT_EQ(pixGetDepth(jpeg.pix.get()), 32);
  l_int32 r = 0, g = 0, b = 0;
  pixGetRGBPixel(jpeg.pix.get(), 1000, 700, &r, &g, &b);
  EXPECT_NEAR(r, 160, 8);
  EXPECT_LT(g + b, 16);
  pixGetRGBPixel(jpeg.pix.get(), 3000, 2200, &r, &g, &b);
  EXPECT_GT(std::min({r, g, b}), 248);
  // Grey stays grey; CMYK as written by print tools (inverted, ink multiplies) becomes RGB.
  Bild grau = bildLaden(jpegSchreiben(4800, 200, JCS_GRAYSCALE, {60}, {255}));
  ASSERT_EQ(pixGetDepth(grau.pix.get()), 8);
  EXPECT_EQ(pixGetWidth(grau.pix.get()), 4000);
  l_uint32 wert = 0;
  pixGetPixel(grau.pix.get(), 500, 20, &wert);
  EXPECT_NEAR(static_cast<int>(wert), 60, 4);
  Bild cmyk = bildLaden(jpegSchreiben(300, 200, JCS_CMYK, {255, 0, 0, 255}, {255, 255, 255, 255}));
  ASSERT_EQ(pixGetDepth(cmyk.pix.get()), 32);
  pixGetRGBPixel(cmyk.pix.get(), 40, 40, &r, &g, &b);
  EXPECT_GT(r, 240);
  EXPECT_LT(g + b, 16);
  pixGetRGBPixel(cmyk.pix.get(), 250, 150, &r, &g, &b);
  EXPECT_GT(std::min({r, g, b}), 248);
  // PNG: read row by row and scaled on the way.
  Bild png = bildLaden(weissesPng(12000, 9000));
  EXPECT_EQ(pixGetWidth(png.pix.get()), 4000);
  EXPECT_EQ(pixGetHeight(png.pix.get()), 3000);
}

TEST(Vorschau, GroesseUndAtomaresSchreiben) {
  test::TempOrdner t;
  PixPtr breit(pixCreate(2000, 1000, 32));
  PixPtr klein(pixCreate(1000, 500, 32));
  PixPtr v = verkleinert(breit.get());
  EXPECT_EQ(pixGetWidth(v.get()), 1568);
  EXPECT_EQ(pixGetHeight(v.get()), 784);
  EXPECT_EQ(pixGetWidth(verkleinert(klein.get()).get()), 1000);

  mode_t alt = umask(022);
  vorschauSpeichern(v.get(), t.pfad("v.jpg"));
  umask(alt);
  EXPECT_EQ(test::bildGroesse(t.pfad("v.jpg")), std::make_pair(1568, 784));
  EXPECT_EQ(std::filesystem::status(t.pfad("v.jpg")).permissions(),
            std::filesystem::perms(0644));
  // Replacing fails (a folder is in the way): the folder stays, no temporary file is left.
  std::filesystem::create_directory(t.pfad("ordner.jpg"));
  vorschauSpeichern(v.get(), t.pfad("ordner.jpg"));
  EXPECT_EQ(t.namen(), (std::vector<std::string>{"ordner.jpg", "v.jpg"}));
  vorschauSpeichern(v.get(), t.pfad("fehlt/v.jpg"));
  EXPECT_EQ(t.namen(), (std::vector<std::string>{"ordner.jpg", "v.jpg"}));
}

}  // namespace
}  // namespace ocr
