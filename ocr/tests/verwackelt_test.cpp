// Motion blur: measured on a typeset page smeared along a known line, and taken out again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "bild.hpp"
#include "hilfe.hpp"
#include "verwackelt.hpp"

namespace ocr {
namespace {

PixPtr seiteGrau() {
  Bild b = bildLaden(test::dateiInhalt(test::fixture("deutsch.png")));
  return std::move(b.pix);
}

// The page as a shaking camera takes it: the mean of the page shifted along the smear, in steps
// of about a pixel; outside the page counts as paper.
PixPtr verschmiert(Pix* grau, double grad, double laenge) {
  const int w = pixGetWidth(grau), h = pixGetHeight(grau);
  PixPtr aus(pixCreate(w, h, 8));
  const int schritte = static_cast<int>(std::ceil(laenge)) + 1;
  const double dx = std::cos(grad * M_PI / 180), dy = std::sin(grad * M_PI / 180);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int summe = 0;
      for (int i = 0; i < schritte; ++i) {
        const double s = -laenge / 2 + laenge * i / (schritte - 1);
        const int qx = x + static_cast<int>(std::lround(s * dx)), qy = y + static_cast<int>(std::lround(s * dy));
        l_uint32 p = 255;
        if (qx >= 0 && qx < w && qy >= 0 && qy < h) pixGetPixel(grau, qx, qy, &p);
        summe += static_cast<int>(p);
      }
      pixSetPixel(aus.get(), x, y, static_cast<l_uint32>(summe / schritte));
    }
  return aus;
}

double winkelAbstand(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 180.0);
  return std::min(d, 180.0 - d);
}

TEST(Verwackelt, EineScharfeSeiteIstNichtVerwackelt) {
  PixPtr seite = seiteGrau();
  ASSERT_TRUE(seite);
  EXPECT_FALSE(wackelnSchaetzen(seite.get()));
  // A smear of a pixel or two is read through.
  PixPtr leicht = verschmiert(seite.get(), 90, 1.5);
  EXPECT_FALSE(wackelnSchaetzen(leicht.get()));
}

TEST(Verwackelt, RichtungUndLaengeDerSchmiere) {
  PixPtr seite = seiteGrau();
  ASSERT_TRUE(seite);
  struct Fall {
    double grad, laenge;
  };
  for (const Fall f : {Fall{90, 6}, Fall{0, 6}, Fall{90, 8}, Fall{60, 6}}) {
    SCOPED_TRACE(testing::Message() << f.grad << "° " << f.laenge << " px");
    PixPtr unscharf = verschmiert(seite.get(), f.grad, f.laenge);
    const std::optional<Wackeln> w = wackelnSchaetzen(unscharf.get());
    ASSERT_TRUE(w);
    EXPECT_LE(winkelAbstand(w->winkel, f.grad), 15.0);
    EXPECT_NEAR(w->laenge, f.laenge, 0.35 * f.laenge);
  }
}

// Mean square of the grey values' change from one pixel to the next along the direction.
double kantenEnergie(Pix* grau, double grad) {
  const int dx = static_cast<int>(std::lround(std::cos(grad * M_PI / 180) * 2)),
            dy = static_cast<int>(std::lround(std::sin(grad * M_PI / 180) * 2));
  double summe = 0;
  int64_t n = 0;
  for (int y = 4; y < pixGetHeight(grau) - 4; ++y)
    for (int x = 4; x < pixGetWidth(grau) - 4; ++x) {
      l_uint32 p = 0, q = 0;
      pixGetPixel(grau, x, y, &p);
      pixGetPixel(grau, x + dx, y + dy, &q);
      const double d = static_cast<double>(p) - static_cast<double>(q);
      summe += d * d;
      ++n;
    }
  return summe / static_cast<double>(n);
}

// With the smear taken out, the edges along it are sharp again: the grey values change faster
// along the smear, as on the page before it was smeared.
TEST(Verwackelt, EntwackeltSchaerftDieKantenEntlangDerSchmiere) {
  PixPtr seite = seiteGrau();
  ASSERT_TRUE(seite);
  for (const double grad : {90.0, 20.0}) {
    SCOPED_TRACE(testing::Message() << grad << "°");
    PixPtr unscharf = verschmiert(seite.get(), grad, 7);
    const std::optional<Wackeln> w = wackelnSchaetzen(unscharf.get());
    ASSERT_TRUE(w);
    PixPtr scharf = entwackelt(unscharf.get(), *w);
    ASSERT_TRUE(scharf);
    ASSERT_EQ(pixGetWidth(scharf.get()), pixGetWidth(seite.get()));
    ASSERT_EQ(pixGetHeight(scharf.get()), pixGetHeight(seite.get()));
    const double vorher = kantenEnergie(unscharf.get(), grad), nachher = kantenEnergie(scharf.get(), grad);
    EXPECT_GT(nachher, 1.4 * vorher);
  }
}

// A picture past 16 megapixels is left as it is: its deconvolution would hold four float copies
// of it, gigabytes for the largest photos.
TEST(Verwackelt, SehrGrosseBilderWerdenNichtEntwackelt) {
  PixPtr gross(pixCreate(4100, 4100, 8));
  ASSERT_TRUE(gross);
  pixSetAllArbitrary(gross.get(), 200);
  EXPECT_FALSE(entwackelt(gross.get(), {90.0, 6.0}));
  PixPtr klein(pixCreate(400, 300, 8));
  ASSERT_TRUE(klein);
  pixSetAllArbitrary(klein.get(), 200);
  EXPECT_TRUE(entwackelt(klein.get(), {90.0, 6.0}));
}

}  // namespace
}  // namespace ocr
