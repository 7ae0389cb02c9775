#pragma once
// The mutations of the fuzzing drivers: random and flipped bytes, boundary
// values in 16- and 32-bit fields, cuts, pieces removed, repeated elsewhere
// or inserted; one to six of them on a copy of a seed.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>

namespace fuzz {

inline void veraendern(std::string& b, std::mt19937& z) {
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

}  // namespace fuzz
