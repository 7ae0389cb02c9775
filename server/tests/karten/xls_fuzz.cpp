// Fuzzing driver for the .xls reader, built by scripts/fuzz-xls.sh under
// AddressSanitizer and UBSan: mutated copies of the seed files go through
// the reading step of the card import (the first sheet into the collector
// with the import's row cap). Half the mutations change the file's bytes,
// half change its Workbook stream and wrap it in a fresh compound file, so
// that the records behind the container are reached as often as the
// container itself. A sanitizer report ends the run.
//   xls_fuzz <runs> <seed number> <file.xls>...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "karten/tabelle/tabelle.hpp"
#include "xlsbau.hpp"

namespace {

std::string laden(const char* pfad) {
  std::ifstream ein(pfad, std::ios::binary);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

void veraendern(std::string& b, std::mt19937& z) {
  if (b.empty()) b.push_back('\0');
  const int schritte = 1 + static_cast<int>(z() % 6);
  for (int i = 0; i < schritte; ++i) {
    const std::size_t p = z() % b.size();
    switch (z() % 7) {
      case 0:  // a random byte
        b[p] = static_cast<char>(z());
        break;
      case 1:  // a flipped bit
        b[p] = static_cast<char>(b[p] ^ (1 << (z() % 8)));
        break;
      case 2: {  // a 16- or 32-bit field set to a boundary value
        static const std::uint32_t werte[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF,
                                              0xFFFFFFFE, 0xFFFFFFFF, 0x7FFFFFFF, 4096, 4095, 512};
        const std::uint32_t w = werte[z() % std::size(werte)];
        const std::size_t n = z() % 2 ? 2 : 4;
        for (std::size_t k = 0; k < n && p + k < b.size(); ++k) b[p + k] = static_cast<char>(w >> (8 * k));
        break;
      }
      case 3:  // cut off
        b.resize(p + 1);
        break;
      case 4: {  // a piece removed
        b.erase(p, std::min<std::size_t>(1 + z() % 64, b.size() - p));
        if (b.empty()) b.push_back('\0');
        break;
      }
      case 5: {  // a piece repeated elsewhere
        const std::size_t n = std::min<std::size_t>(1 + z() % 64, b.size() - p);
        const std::string stueck = b.substr(p, n);
        b.insert(z() % b.size(), stueck);
        break;
      }
      default:  // random bytes inserted
        b.insert(p, std::string(1 + z() % 16, static_cast<char>(z())));
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "Aufruf: xls_fuzz <Durchläufe> <Startwert> <Datei.xls>...\n");
    return 2;
  }
  const long runden = std::atol(argv[1]);
  std::mt19937 z(static_cast<std::uint32_t>(std::atol(argv[2])));
  std::vector<std::string> dateien, stroeme;
  for (int i = 3; i < argc; ++i) {
    dateien.push_back(laden(argv[i]));
    if (auto s = tabelle::workbook_strom(dateien.back())) stroeme.push_back(*s);
  }
  long gelesen = 0, anders = 0;
  for (long r = 0; r < runden; ++r) {
    std::string b;
    if (z() % 2 || stroeme.empty()) {
      b = dateien[z() % dateien.size()];
      veraendern(b, z);
    } else {
      std::string s = stroeme[z() % stroeme.size()];
      veraendern(s, z);
      b = xlsbau::verbund(s);
    }
    tabelle::Sammler sammler(2003);
    if (tabelle::lesen(b, sammler) == tabelle::Ergebnis::Gelesen) {
      ++gelesen;
      sammler.zeilen();
    } else {
      ++anders;
    }
  }
  std::printf("%ld veränderte Dateien: %ld gelesen, %ld abgelehnt oder kein Arbeitsblatt\n", runden, gelesen,
              anders);
  return 0;
}
