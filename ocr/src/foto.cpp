#include "foto.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ocr {
namespace {

constexpr double kGrad = 3.14159265358979323846 / 180.0;

// Page search works on a copy of at most this many pixels on the longer side.
constexpr int kSuchKante = 800;
// A log-brightness step per pixel above this is an edge (paper against a table is about 0.7).
constexpr float kKante = 0.25f;
// Light evening: background estimated on a copy of about this size, target background value.
constexpr int kLichtKante = 500;
constexpr int kHintergrund = 230;
// A background whose brightness varies by no more than this is evenly lit already.
constexpr int kGleichmaessig = 16;
// Angles below this are left alone: turning blurs more than it helps.
constexpr double kMinSchraege = 0.25;

PixPtr grauVon(Pix* bild) {
  if (pixGetDepth(bild) == 32) return PixPtr(pixConvertRGBToLuminance(bild));
  return PixPtr(pixClone(bild));
}

double abstand(Punkt a, Punkt b) { return std::hypot(a.x - b.x, a.y - b.y); }

double flaeche(const Viereck& v) {
  double s = 0;
  for (size_t i = 0; i < 4; ++i) s += v[i].x * v[(i + 1) % 4].y - v[(i + 1) % 4].x * v[i].y;
  return std::abs(s) / 2;
}

// Interior angles between 50 and 130 degrees, all turning the same way: a convex, page-like shape.
bool seitenform(const Viereck& v) {
  int vorzeichen = 0;
  for (size_t i = 0; i < 4; ++i) {
    Punkt a = v[(i + 3) % 4], b = v[i], c = v[(i + 1) % 4];
    double ux = a.x - b.x, uy = a.y - b.y, wx = c.x - b.x, wy = c.y - b.y;
    double lu = std::hypot(ux, uy), lw = std::hypot(wx, wy);
    if (lu < 1 || lw < 1) return false;
    double winkel = std::acos(std::clamp((ux * wx + uy * wy) / (lu * lw), -1.0, 1.0)) / kGrad;
    if (winkel < 50 || winkel > 130) return false;
    int s = ux * wy - uy * wx > 0 ? 1 : -1;
    if (vorzeichen != 0 && s != vorzeichen) return false;
    vorzeichen = s;
  }
  return true;
}

// Reduction factor (a power of two, 2..16) that brings the longer side near `ziel`.
int reduktion(Pix* pix, int ziel) {
  int laenger = std::max(pixGetWidth(pix), pixGetHeight(pix));
  int r = 2;
  while (r < 16 && laenger / (r * 2) >= ziel) r *= 2;
  return r;
}

}  // namespace

std::optional<Viereck> seiteFinden(Pix* grau) {
  const int w = pixGetWidth(grau), h = pixGetHeight(grau);
  const double s = std::min(1.0, static_cast<double>(kSuchKante) / std::max(w, h));
  PixPtr klein(s < 1 ? pixScaleAreaMap(grau, static_cast<float>(s), static_cast<float>(s)) : pixCopy(nullptr, grau));
  if (!klein) return std::nullopt;
  PixPtr glatt(pixBlockconv(klein.get(), 1, 1));
  if (!glatt) return std::nullopt;
  const int kw = pixGetWidth(glatt.get()), kh = pixGetHeight(glatt.get());
  if (kw < 16 || kh < 16) return std::nullopt;

  // Edges of brightness ratios, so that light falling off across the picture does not count.
  float lg[256];
  for (int i = 0; i < 256; ++i) lg[i] = std::log(static_cast<float>(i) + 8.0f);
  PixPtr kante(pixCreate(kw, kh, 1));
  const l_uint32* daten = pixGetData(glatt.get());
  const int wpl = pixGetWpl(glatt.get());
  l_uint32* ziel = pixGetData(kante.get());
  const int zwpl = pixGetWpl(kante.get());
  for (int y = 1; y < kh - 1; ++y) {
    const l_uint32* oben = daten + (y - 1) * wpl;
    const l_uint32* mitte = daten + y * wpl;
    const l_uint32* unten = daten + (y + 1) * wpl;
    l_uint32* z = ziel + y * zwpl;
    for (int x = 1; x < kw - 1; ++x) {
      float gx = lg[GET_DATA_BYTE(mitte, x + 1)] - lg[GET_DATA_BYTE(mitte, x - 1)];
      float gy = lg[GET_DATA_BYTE(unten, x)] - lg[GET_DATA_BYTE(oben, x)];
      if (std::max(std::abs(gx), std::abs(gy)) > kKante) SET_DATA_BIT(z, x);
    }
  }
  PixPtr dicht(pixDilateBrick(nullptr, kante.get(), 3, 3));
  PixPtr frei(pixInvert(nullptr, dicht.get()));
  // What touches the picture's edge is the surrounding (or a page that runs out of the picture).
  PixPtr innen(pixRemoveBorderConnComps(frei.get(), 4));
  if (!innen) return std::nullopt;

  Pixa* roh = nullptr;
  Boxa* boxen = pixConnComp(innen.get(), &roh, 4);
  std::unique_ptr<Pixa, void (*)(Pixa*)> teile(roh, [](Pixa* p) { pixaDestroy(&p); });
  std::unique_ptr<Boxa, void (*)(Boxa*)> boxHalter(boxen, [](Boxa* b) { boxaDestroy(&b); });
  if (!roh || pixaGetCount(roh) == 0) return std::nullopt;
  int beste = -1;
  l_int32 besteZahl = 0;
  for (int i = 0; i < pixaGetCount(roh); ++i) {
    PixPtr teil(pixaGetPix(roh, i, L_CLONE));
    l_int32 n = 0;
    pixCountPixels(teil.get(), &n, nullptr);
    if (n > besteZahl) { besteZahl = n; beste = i; }
  }
  if (beste < 0) return std::nullopt;
  PixPtr teil(pixaGetPix(roh, beste, L_CLONE));
  // The text inside the page left holes in the area; filled, the area is the whole page.
  PixPtr seite(pixFillClosedBorders(teil.get(), 4));
  if (!seite) return std::nullopt;
  l_int32 bx = 0, by = 0;
  boxaGetBoxGeometry(boxen, beste, &bx, &by, nullptr, nullptr);
  l_int32 anzahl = 0;
  pixCountPixels(seite.get(), &anzahl, nullptr);
  if (anzahl < 0.2 * kw * kh) return std::nullopt;

  // Corners: the points farthest out along the four diagonals.
  double best[4] = {-1e18, -1e18, -1e18, -1e18};
  Viereck ecken{};
  const int sw = pixGetWidth(seite.get()), sh = pixGetHeight(seite.get());
  const l_uint32* sd = pixGetData(seite.get());
  const int swpl = pixGetWpl(seite.get());
  for (int y = 0; y < sh; ++y) {
    const l_uint32* z = sd + y * swpl;
    for (int x = 0; x < sw; ++x) {
      if (!GET_DATA_BIT(z, x)) continue;
      double px = x + bx + 0.5, py = y + by + 0.5;
      const double wert[4] = {-px - py, px - py, px + py, -px + py};
      for (int k = 0; k < 4; ++k)
        if (wert[k] > best[k]) { best[k] = wert[k]; ecken[k] = {px, py}; }
    }
  }
  const double flaecheViereck = flaeche(ecken);
  if (flaecheViereck <= 0) return std::nullopt;
  const double anteil = anzahl / flaecheViereck;
  if (anteil < 0.93 || anteil > 1.05 || !seitenform(ecken)) return std::nullopt;
  for (Punkt& p : ecken) p = {p.x / s, p.y / s};
  return ecken;
}

PixPtr entzerrt(Pix* grau, const Viereck& e) {
  const int breite = static_cast<int>(std::lround((abstand(e[0], e[1]) + abstand(e[3], e[2])) / 2));
  const int hoehe = static_cast<int>(std::lround((abstand(e[0], e[3]) + abstand(e[1], e[2])) / 2));
  if (breite < 2 || hoehe < 2) return nullptr;
  // Coefficients of the map from the upright rectangle to the corners in the picture.
  std::unique_ptr<Pta, void (*)(Pta*)> rechteck(ptaCreate(4), [](Pta* p) { ptaDestroy(&p); });
  std::unique_ptr<Pta, void (*)(Pta*)> viereck(ptaCreate(4), [](Pta* p) { ptaDestroy(&p); });
  const Punkt ziel[4] = {{0, 0}, {breite - 1.0, 0}, {breite - 1.0, hoehe - 1.0}, {0, hoehe - 1.0}};
  for (int i = 0; i < 4; ++i) {
    ptaAddPt(rechteck.get(), static_cast<float>(ziel[i].x), static_cast<float>(ziel[i].y));
    ptaAddPt(viereck.get(), static_cast<float>(e[i].x), static_cast<float>(e[i].y));
  }
  l_float32* c = nullptr;
  if (getProjectiveXformCoeffs(rechteck.get(), viereck.get(), &c) != 0 || !c) return nullptr;
  std::unique_ptr<l_float32, decltype(&lept_free)> halter(c, &lept_free);

  PixPtr aus(pixCreate(breite, hoehe, 8));
  if (!aus) return nullptr;
  const int w = pixGetWidth(grau), h = pixGetHeight(grau);
  const l_uint32* q = pixGetData(grau);
  const int qwpl = pixGetWpl(grau);
  l_uint32* d = pixGetData(aus.get());
  const int dwpl = pixGetWpl(aus.get());
  for (int y = 0; y < hoehe; ++y) {
    l_uint32* z = d + y * dwpl;
    for (int x = 0; x < breite; ++x) {
      const double n = c[6] * x + c[7] * y + 1.0;
      const double sx = (c[0] * x + c[1] * y + c[2]) / n;
      const double sy = (c[3] * x + c[4] * y + c[5]) / n;
      int wert = 255;
      if (sx >= 0 && sy >= 0 && sx < w - 1 && sy < h - 1) {
        const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
        const double fx = sx - ix, fy = sy - iy;
        const l_uint32* z0 = q + iy * qwpl;
        const l_uint32* z1 = z0 + qwpl;
        const double oben = GET_DATA_BYTE(z0, ix) * (1 - fx) + GET_DATA_BYTE(z0, ix + 1) * fx;
        const double unten = GET_DATA_BYTE(z1, ix) * (1 - fx) + GET_DATA_BYTE(z1, ix + 1) * fx;
        wert = static_cast<int>(oben * (1 - fy) + unten * fy + 0.5);
      }
      SET_DATA_BYTE(z, x, wert);
    }
  }
  pixCopyResolution(aus.get(), grau);
  return aus;
}

PixPtr lichtAusgleichen(Pix* grau, bool* gleichmaessig) {
  const int r = reduktion(grau, kLichtKante);
  // A grey closing on the reduced copy removes the dark strokes and leaves the light falling on
  // the paper; dividing by it makes the background even.
  Pix* roh = nullptr;
  if (pixGetBackgroundGrayMapMorph(grau, nullptr, r, 7, &roh) != 0 || !roh) return nullptr;
  PixPtr karte(roh);
  if (gleichmaessig) {
    l_int32 dunkel = 0, hell = 0;
    pixGetExtremeValue(karte.get(), 1, L_SELECT_MIN, nullptr, nullptr, nullptr, &dunkel);
    pixGetExtremeValue(karte.get(), 1, L_SELECT_MAX, nullptr, nullptr, nullptr, &hell);
    *gleichmaessig = hell - dunkel <= kGleichmaessig;
  }
  PixPtr faktoren(pixGetInvBackgroundMap(karte.get(), kHintergrund, 0, 0));
  if (!faktoren) return nullptr;
  PixPtr normiert(pixApplyInvBackgroundGrayMap(grau, faktoren.get(), r, r));
  if (!normiert) return nullptr;
  // Stretch so the evened background is pure white and faint noise on it vanishes.
  return PixPtr(pixGammaTRC(nullptr, normiert.get(), 1.0f, 0, kHintergrund - 25));
}

double schraegeFinden(Pix* grau) {
  PixPtr binaer(pixThresholdToBinary(grau, 160));
  if (!binaer) return 0;
  l_float32 winkel = 0, sicherheit = 0, ende = 0;
  if (pixFindSkewSweepAndSearchScorePivot(binaer.get(), &winkel, &sicherheit, &ende, 4, 2, 0.0f, 20.0f, 1.0f,
                                          0.01f, L_SHEAR_ABOUT_CORNER) != 0)
    return 0;
  if (sicherheit < 2.5f) return 0;
  return winkel;
}

Vorbereitet fuerErkennung(Pix* bild, int dpi) {
  PixPtr grau = grauVon(bild);
  if (!grau) return {};
  std::optional<Viereck> ecken = seiteFinden(grau.get());
  if (ecken) {
    if (PixPtr seite = entzerrt(grau.get(), *ecken)) grau = std::move(seite);
  }
  bool gleichmaessig = false;
  PixPtr hell = lichtAusgleichen(grau.get(), &gleichmaessig);
  if (!hell) return {};
  const double winkel = schraegeFinden(hell.get());
  // An evenly lit, level page without a surrounding (a scan, a rendered PDF page) reads best as it is.
  if (!ecken && gleichmaessig && std::abs(winkel) < kMinSchraege) return {};
  if (std::abs(winkel) >= kMinSchraege) {
    const double bogen = winkel * kGrad;
    const int w = pixGetWidth(hell.get()), h = pixGetHeight(hell.get());
    const int nw = static_cast<int>(std::ceil(w * std::abs(std::cos(bogen)) + h * std::abs(std::sin(bogen))));
    const int nh = static_cast<int>(std::ceil(w * std::abs(std::sin(bogen)) + h * std::abs(std::cos(bogen))));
    PixPtr gerade(pixRotate(hell.get(), static_cast<float>(bogen), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, nw, nh));
    if (gerade) hell = std::move(gerade);
  }
  return {std::move(hell), dpi};
}

}  // namespace ocr
