#include "rauschen.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace ocr {
namespace {

// Every this many rows of the picture are looked at for its noise.
constexpr int kZeilenSchritt = 4;
// Noise above this many grey levels on a prepared picture: its paper is grainy. Paper evened to
// white shows a few tenths, a dim page brightened several times over two to four.
constexpr double kKoernig = 1.0;

}  // namespace

double rauschenSchaetzen(Pix* grau) {
  if (!grau || pixGetDepth(grau) != 8) return 0;
  const int w = pixGetWidth(grau), h = pixGetHeight(grau), wpl = pixGetWpl(grau);
  if (w < 3 || h < 3) return 0;
  const l_uint32* daten = pixGetData(grau);
  std::array<int64_t, 256> abstaende{};
  int64_t anzahl = 0;
  for (int y = 1; y < h - 1; y += kZeilenSchritt) {
    const l_uint32* o = daten + (y - 1) * wpl;
    const l_uint32* m = o + wpl;
    const l_uint32* u = m + wpl;
    for (int x = 1; x < w - 1; ++x) {
      std::array<int, 9> n = {
          static_cast<int>(GET_DATA_BYTE(o, x - 1)), static_cast<int>(GET_DATA_BYTE(o, x)),
          static_cast<int>(GET_DATA_BYTE(o, x + 1)), static_cast<int>(GET_DATA_BYTE(m, x - 1)),
          static_cast<int>(GET_DATA_BYTE(m, x)),     static_cast<int>(GET_DATA_BYTE(m, x + 1)),
          static_cast<int>(GET_DATA_BYTE(u, x - 1)), static_cast<int>(GET_DATA_BYTE(u, x)),
          static_cast<int>(GET_DATA_BYTE(u, x + 1))};
      std::nth_element(n.begin(), n.begin() + 4, n.end());
      ++abstaende[static_cast<size_t>(std::abs(static_cast<int>(GET_DATA_BYTE(m, x)) - n[4]))];
      ++anzahl;
    }
  }
  if (anzahl == 0) return 0;
  // The median, each whole distance d taken as spread evenly over [d - 0.5, d + 0.5): the noise of
  // a good photo lies below one grey level, and whole levels alone could not tell it apart.
  const double haelfte = static_cast<double>(anzahl) / 2;
  int64_t bisher = 0;
  for (size_t d = 0; d < abstaende.size(); ++d) {
    if (static_cast<double>(bisher + abstaende[d]) >= haelfte) {
      const double anteil = (haelfte - static_cast<double>(bisher)) / static_cast<double>(abstaende[d]);
      return std::max(0.0, static_cast<double>(d) - 0.5 + anteil);
    }
    bisher += abstaende[d];
  }
  return 255;
}

bool koernig(Pix* grau) { return rauschenSchaetzen(grau) > kKoernig; }

PixPtr weichgezeichnet(Pix* grau) {
  L_KERNEL* kern = makeGaussianKernel(2, 2, 0.7f, 1.0f);
  if (!kern) return nullptr;
  PixPtr aus(pixConvolve(grau, kern, 8, 1));
  kernelDestroy(&kern);
  return aus;
}

}  // namespace ocr
