/*
 * Finds the orientation value in a JPEG or PNG held in memory and turns a decoded image upright by
 * it. Each format has its own walk, over marker segments or chunks, that looks for an embedded
 * TIFF structure and leaves it to `ausTiff`. Malformed data yields 1, which `aufrichten` answers
 * with a plain copy, so an unreadable tag leaves the picture as stored.
 */
#include "exif.hpp"

#include <cstdint>

namespace ocr {
namespace {

struct Leser {
  std::string_view d;
  bool gross;  // "MM": big-endian

  bool passt(size_t pos, size_t n) const { return pos <= d.size() && n <= d.size() - pos; }
  uint32_t u16(size_t pos) const {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(d[pos + i])); };
    return gross ? (b(0) << 8 | b(1)) : (b(1) << 8 | b(0));
  }
  uint32_t u32(size_t pos) const {
    return gross ? (u16(pos) << 16 | u16(pos + 2)) : (u16(pos + 2) << 16 | u16(pos));
  }
};

// Orientation from a TIFF structure (the APP1 payload after "Exif\0\0").
int ausTiff(std::string_view tiff) {
  if (tiff.size() < 8) return 1;
  Leser l{tiff, tiff.substr(0, 2) == "MM"};
  if (!l.gross && tiff.substr(0, 2) != "II") return 1;
  if (l.u16(2) != 42) return 1;
  size_t ifd = l.u32(4);
  if (!l.passt(ifd, 2)) return 1;
  uint32_t anzahl = l.u16(ifd);
  for (uint32_t i = 0; i < anzahl; ++i) {
    // Entries of 12 bytes follow the 2-byte count; offsets count from the start of `tiff`, not of
    // the image file.
    size_t eintrag = ifd + 2 + size_t{i} * 12;
    if (!l.passt(eintrag, 12)) return 1;
    if (l.u16(eintrag) != 0x0112) continue;
    uint32_t typ = l.u16(eintrag + 2);
    // A 16-bit value sits in the first two bytes of the 4-byte field in either byte order:
    // big-endian 00 06 00 00 is 6 through `u16`, but would be 0x60000 through `u32`.
    uint32_t wert = typ == 3 ? l.u16(eintrag + 8) : typ == 4 ? l.u32(eintrag + 8) : 0;
    return wert >= 1 && wert <= 8 ? static_cast<int>(wert) : 1;
  }
  return 1;
}

}  // namespace

int exifOrientierung(std::string_view jpeg) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return 1;
  size_t pos = 2;
  // Walk the marker segments up to the start of the image data.
  while (pos + 4 <= jpeg.size()) {
    if (byte(pos) != 0xFF) return 1;
    unsigned char marker = byte(pos + 1);
    if (marker == 0xFF) { ++pos; continue; }  // fill byte
    if (marker == 0xDA || marker == 0xD9) return 1;
    // The length counts its own two bytes but not the marker: 16 means 14 bytes of payload and a
    // step of 18.
    size_t laenge = size_t{byte(pos + 2)} << 8 | byte(pos + 3);
    if (laenge < 2 || pos + 2 + laenge > jpeg.size()) return 1;
    std::string_view inhalt = jpeg.substr(pos + 4, laenge - 2);
    // Other APP1 segments fail this test and are walked past. The explicit 6 keeps the two zero
    // bytes in the comparison.
    if (marker == 0xE1 && inhalt.size() >= 6 && inhalt.substr(0, 6) == std::string_view("Exif\0\0", 6))
      return ausTiff(inhalt.substr(6));
    pos += 2 + laenge;
  }
  return 1;
}

int pngOrientierung(std::string_view png) {
  auto u32 = [&](size_t i) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) w = w << 8 | static_cast<unsigned char>(png[i + k]);
    return w;
  };
  if (png.size() < 8 || png.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return 1;
  // Chunks: length, type, data, CRC. The walk only skips, so it ends after at most size / 12 steps.
  size_t pos = 8;
  while (png.size() - pos >= 12) {
    const size_t laenge = u32(pos);
    const std::string_view typ = png.substr(pos + 4, 4);
    // Comparing against what is left also keeps `pos` within `png.size()`, so the subtraction in
    // the loop condition cannot wrap.
    if (laenge > png.size() - pos - 12 || typ == "IEND") return 1;
    if (typ == "eXIf") {
      std::string_view tiff = png.substr(pos + 8, laenge);
      // Some writers keep the JPEG segment's "Exif\0\0" in front of the TIFF structure.
      if (tiff.substr(0, 6) == std::string_view("Exif\0\0", 6)) tiff.remove_prefix(6);
      return ausTiff(tiff);
    }
    pos += 12 + laenge;
  }
  return 1;
}

PixPtr aufrichten(Pix* pix, int wert) {
  switch (wert) {
    case 2: return PixPtr(pixFlipLR(nullptr, pix));
    case 3: return PixPtr(pixRotate180(nullptr, pix));
    case 4: return PixPtr(pixFlipTB(nullptr, pix));
    case 5: {  // transpose: mirror, then a quarter turn clockwise
      PixPtr gespiegelt(pixFlipLR(nullptr, pix));
      // Three clockwise quarter turns, so together with the mirroring pixel (x, y) lands at (y,
      // x).
      return PixPtr(pixRotateOrth(gespiegelt.get(), 3));
    }
    case 6: return PixPtr(pixRotateOrth(pix, 1));
    case 7: {  // transverse
      PixPtr gespiegelt(pixFlipLR(nullptr, pix));
      return PixPtr(pixRotateOrth(gespiegelt.get(), 1));
    }
    case 8: return PixPtr(pixRotateOrth(pix, 3));
    default: return PixPtr(pixCopy(nullptr, pix));
  }
}

}  // namespace ocr
