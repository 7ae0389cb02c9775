// Fuzzing driver for mw-ocr's readers of outside files, built by scripts/fuzz-bilder.sh under
// AddressSanitizer and UBSan: mutated copies of the seed files go through the image reader (every
// format, with the orientation readers of JPEG and PNG) or, for PDFs, through opening and the
// media-box check of every page. Each PNG seed is also used with an eXIf chunk after its header,
// so that the chunk walk and the TIFF structure behind it are reached. A sanitizer report ends
// the run.
//   bild_fuzz <runs> <seed number> <file>...
#include <leptonica/allheaders.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bild.hpp"
#include "exif.hpp"
#include "fehler.hpp"
#include "pdf.hpp"

namespace {

std::string laden(const char* pfad) {
  std::ifstream ein(pfad, std::ios::binary);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

std::string pngChunk(const std::string& typ, const std::string& daten) {
  std::string c;
  const auto n = static_cast<uint32_t>(daten.size());
  for (int s = 24; s >= 0; s -= 8) c += static_cast<char>(n >> s);
  c += typ + daten;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), static_cast<uInt>(c.size() - 4));
  for (int s = 24; s >= 0; s -= 8) c += static_cast<char>(crc >> s);
  return c;
}

void veraendern(std::string& b, std::mt19937& z) {
  if (b.empty()) b.push_back('\0');
  const int schritte = 1 + static_cast<int>(z() % 6);
  for (int i = 0; i < schritte; ++i) {
    const std::size_t p = z() % b.size();
    switch (z() % 6) {
      case 0:
        b[p] = static_cast<char>(z());
        break;
      case 1:
        b[p] = static_cast<char>(b[p] ^ (1 << (z() % 8)));
        break;
      case 2: {  // a 16- or 32-bit field set to a boundary value, either byte order
        static const uint32_t werte[] = {0, 1, 2, 7, 8, 9, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF,
                                         0xFFFFFFFE, 0xFFFFFFFF, 0x7FFFFFFF, 4000, 4001, 16330};
        const uint32_t w = werte[z() % std::size(werte)];
        const std::size_t n = z() % 2 ? 2 : 4;
        const bool gross = z() % 2;
        for (std::size_t k = 0; k < n && p + k < b.size(); ++k)
          b[p + k] = static_cast<char>(w >> (8 * (gross ? n - 1 - k : k)));
        break;
      }
      case 3:
        b.resize(p + 1);
        break;
      case 4:
        b.erase(p, std::min<std::size_t>(1 + z() % 64, b.size() - p));
        if (b.empty()) b.push_back('\0');
        break;
      default: {
        const std::size_t n = std::min<std::size_t>(1 + z() % 64, b.size() - p);
        const std::string stueck = b.substr(p, n);
        b.insert(z() % b.size(), stueck);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "Aufruf: bild_fuzz <runden> <start> <datei>...\n");
    return 2;
  }
  setMsgSeverity(L_SEVERITY_NONE);
  const long runden = std::atol(argv[1]);
  std::mt19937 z(static_cast<uint32_t>(std::atol(argv[2])));
  struct Saat { std::string bytes; bool pdf; };
  std::vector<Saat> saaten;
  // An IFD with the orientation entry and one more, little-endian.
  const std::string tiff("II*\0\x08\0\0\0\x02\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\x0f\x01\x02\0\x04\0\0\0\x1a\0\0\0\0\0\0\0abc\0", 42);
  for (int i = 3; i < argc; ++i) {
    const std::string name = argv[i];
    std::string b = laden(argv[i]);
    const bool pdf = name.size() > 4 && name.substr(name.size() - 4) == ".pdf";
    saaten.push_back({b, pdf});
    if (b.size() > 33 && b.compare(1, 3, "PNG") == 0)
      saaten.push_back({b.substr(0, 33) + pngChunk("eXIf", tiff) + b.substr(33), false});
  }
  const std::string ordner = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  long gelesen = 0;
  for (long r = 0; r < runden; ++r) {
    const Saat& s = saaten[z() % saaten.size()];
    std::string b = s.bytes;
    veraendern(b, z);
    if (s.pdf) {
      const std::string pfad = ordner + "/fuzz.pdf";
      std::ofstream(pfad, std::ios::binary) << b;
      try {
        ocr::PdfDokument doc(pfad);
        const int n = std::min(doc.seitenZahl(), 30);
        for (int i = 0; i < n; ++i) gelesen += doc.medienboxLeer(i);
      } catch (const ocr::Fehlschlag&) {
      }
      std::remove(pfad.c_str());
      continue;
    }
    gelesen += ocr::exifOrientierung(b) + ocr::pngOrientierung(b);
    try {
      ocr::Bild bild = ocr::bildLaden(b);
      gelesen += pixGetWidth(bild.pix.get());
    } catch (const ocr::Fehlschlag&) {
    }
  }
  std::printf("%ld Runden (%ld)\n", runden, gelesen % 7);
  return 0;
}
