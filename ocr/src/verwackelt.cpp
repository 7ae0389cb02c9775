#include "verwackelt.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace ocr {
namespace {

// The middle of the picture that is measured: half its sides, at most this many pixels each.
constexpr int kMessKante = 600;
// A smear shorter than this, or hardly longer than the softness across it, is read through.
constexpr double kKuerzestes = 3.5;
constexpr double kUeberQuer = 1.0;
// The autocorrelation falls to zero a little before the smear's full length.
constexpr double kNachKreuzung = 0.5;
constexpr int kRunden = 15;
// Larger pictures are not sharpened: the deconvolution holds four float copies of the picture and
// its work grows with every pixel, and a page that big has letters large enough to read through
// a shake of a few pixels.
constexpr int64_t kHoechstensPixel = 16'000'000;

struct Feld {
  int w = 0, h = 0;
  std::vector<float> v;
  float& at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
  float at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};

// Where the autocorrelation of the picture's derivative in direction (dx, dy), taken along that
// direction, first falls to zero, in pixels.
double kreuzungVon(const Feld& gx, const Feld& gy, double dx, double dy) {
  Feld d{gx.w, gx.h, std::vector<float>(gx.v.size())};
  double mittel = 0;
  for (size_t i = 0; i < d.v.size(); ++i) mittel += d.v[i] = static_cast<float>(gx.v[i] * dx + gy.v[i] * dy);
  mittel /= static_cast<double>(d.v.size());
  double varianz = 0;
  for (float& x : d.v) {
    x -= static_cast<float>(mittel);
    varianz += static_cast<double>(x) * x;
  }
  if (varianz <= 0) return 0;
  double vorher = 1.0;
  for (int i = 1; i < 40; ++i) {
    const double l = 0.5 * i;
    const int sx = static_cast<int>(std::lround(l * dx)), sy = static_cast<int>(std::lround(l * dy));
    double summe = 0;
    int64_t n = 0;
    for (int y = std::max(0, -sy); y < std::min(d.h, d.h - sy); ++y)
      for (int x = std::max(0, -sx); x < std::min(d.w, d.w - sx); ++x) {
        summe += static_cast<double>(d.at(x, y)) * d.at(x + sx, y + sy);
        ++n;
      }
    if (n == 0) break;
    const double wert = summe / static_cast<double>(n) / (varianz / static_cast<double>(d.v.size()));
    if (wert <= 0) return l - 0.5 + 0.5 * vorher / (vorher - wert);
    vorher = wert;
  }
  return 20.0;
}

// The straight smear: the picture shifted along it in steps of about a pixel, averaged. Each step
// is one tap of the kernel; it is symmetric, so convolution and correlation are the same.
struct Schritt {
  int dx, dy;
  float gewicht;
};

std::vector<Schritt> schmiereVon(const Wackeln& w) {
  const double rad = w.winkel * std::numbers::pi / 180.0;
  const double dx = std::cos(rad), dy = std::sin(rad);
  const int schritte = static_cast<int>(std::ceil(w.laenge)) + 1;
  std::vector<Schritt> aus;
  for (int i = 0; i < schritte; ++i) {
    const double s = -w.laenge / 2 + w.laenge * i / (schritte - 1);
    aus.push_back({static_cast<int>(std::lround(s * dx)), static_cast<int>(std::lround(s * dy)),
                   1.0f / static_cast<float>(schritte)});
  }
  return aus;
}

// `ein` convolved with the smear where the taps stay inside the picture; the `rand` pixels at each
// side, which the taps would leave, are copied (they lie in the mirrored border that keeps the
// inside right).
void falten(const float* ein, float* aus, int w, int h, int wpl, int rand, const std::vector<Schritt>& kern) {
  std::copy(ein, ein + static_cast<ptrdiff_t>(wpl) * h, aus);
  for (int y = rand; y < h - rand; ++y) {
    float* z = aus + static_cast<ptrdiff_t>(y) * wpl;
    for (int x = rand; x < w - rand; ++x) z[x] = 0;
    for (const Schritt& s : kern) {
      const float* q = ein + static_cast<ptrdiff_t>(y + s.dy) * wpl + s.dx;
      for (int x = rand; x < w - rand; ++x) z[x] += s.gewicht * q[x];
    }
  }
}

struct FpixLoeschen {
  void operator()(FPIX* f) const { fpixDestroy(&f); }
};
using FpixPtr = std::unique_ptr<FPIX, FpixLoeschen>;

}  // namespace

std::optional<Wackeln> wackelnSchaetzen(Pix* grau) {
  if (!grau || pixGetDepth(grau) != 8) return std::nullopt;
  const int bw = pixGetWidth(grau), bh = pixGetHeight(grau);
  const int w = std::min(bw / 2, kMessKante), h = std::min(bh / 2, kMessKante);
  if (w < 64 || h < 64) return std::nullopt;
  const int x0 = (bw - w) / 2, y0 = (bh - h) / 2;
  // Smoothed over 3 × 3 pixels against sensor noise, then its gradient.
  const l_uint32* daten = pixGetData(grau);
  const int wpl = pixGetWpl(grau);
  auto wert = [&](int x, int y) {
    return static_cast<float>(GET_DATA_BYTE(daten + static_cast<ptrdiff_t>(std::clamp(y, 0, bh - 1)) * wpl,
                                            std::clamp(x, 0, bw - 1)));
  };
  Feld glatt{w, h, std::vector<float>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float summe = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) summe += wert(x0 + x + i, y0 + y + j);
      glatt.at(x, y) = summe / 9.0f;
    }
  Feld gx{w - 2, h - 2, std::vector<float>(static_cast<size_t>(w - 2) * (h - 2))}, gy = gx;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      gx.at(x - 1, y - 1) = (glatt.at(x + 1, y) - glatt.at(x - 1, y)) / 2;
      gy.at(x - 1, y - 1) = (glatt.at(x, y + 1) - glatt.at(x, y - 1)) / 2;
    }
  // The shake's direction: the one with the weakest edges.
  double kleinste = -1;
  int winkel = 0;
  for (int grad = 0; grad < 180; grad += 15) {
    const double rad = grad * std::numbers::pi / 180.0, c = std::cos(rad), s = std::sin(rad);
    double energie = 0;
    for (size_t i = 0; i < gx.v.size(); ++i) {
      const double d = gx.v[i] * c + gy.v[i] * s;
      energie += d * d;
    }
    if (kleinste < 0 || energie < kleinste) kleinste = energie, winkel = grad;
  }
  const double rad = winkel * std::numbers::pi / 180.0;
  const double entlang = kreuzungVon(gx, gy, std::cos(rad), std::sin(rad));
  const double quer = kreuzungVon(gx, gy, -std::sin(rad), std::cos(rad));
  if (entlang < kKuerzestes || entlang - quer < kUeberQuer) return std::nullopt;
  return Wackeln{static_cast<double>(winkel), entlang + kNachKreuzung};
}

PixPtr entwackelt(Pix* grau, const Wackeln& w) {
  if (!grau || pixGetDepth(grau) != 8) return nullptr;
  if (static_cast<int64_t>(pixGetWidth(grau)) * pixGetHeight(grau) > kHoechstensPixel) return nullptr;
  const std::vector<Schritt> kern = schmiereVon(w);
  // A mirrored border wide enough that what each round leaves wrong at the edge of what it
  // computes does not reach the picture.
  const int reichweite = static_cast<int>(std::ceil(w.laenge / 2)) + 1;
  const int rand = (kRunden + 1) * reichweite;
  FpixPtr bild(pixConvertToFPix(grau, 1));
  FpixPtr beob(bild ? fpixAddMirroredBorder(bild.get(), rand, rand, rand, rand) : nullptr);
  if (!beob) return nullptr;
  l_int32 fw = 0, fh = 0;
  fpixGetDimensions(beob.get(), &fw, &fh);
  const int wpl = fpixGetWpl(beob.get());
  const size_t n = static_cast<size_t>(wpl) * static_cast<size_t>(fh);
  // Richardson–Lucy on values offset by one, so that black stays positive.
  float* d = fpixGetData(beob.get());
  for (size_t i = 0; i < n; ++i) d[i] += 1.0f;
  std::vector<float> u(d, d + n), g(n, 1.0f), z(n, 1.0f);
  for (int runde = 0; runde < kRunden; ++runde) {
    falten(u.data(), g.data(), fw, fh, wpl, reichweite, kern);
    for (size_t i = 0; i < n; ++i) g[i] = d[i] / std::max(g[i], 1e-3f);
    falten(g.data(), z.data(), fw, fh, wpl, reichweite, kern);
    for (size_t i = 0; i < n; ++i) u[i] *= z[i];
  }
  for (size_t i = 0; i < n; ++i) d[i] = std::clamp(u[i] - 1.0f, 0.0f, 255.0f);
  FpixPtr innen(fpixRemoveBorder(beob.get(), rand, rand, rand, rand));
  return innen ? PixPtr(fpixConvertToPix(innen.get(), 8, L_CLIP_TO_ZERO, 0)) : nullptr;
}

}  // namespace ocr
