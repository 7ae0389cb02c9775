#include "foto.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "bild.hpp"
#include "lesefolge.hpp"

namespace ocr {
namespace {

constexpr double kGrad = 3.14159265358979323846 / 180.0;

// Page search works on a copy of at most this many pixels on the longer side.
constexpr int kSuchKante = 800;
// A log-brightness step per pixel above this is an edge (paper against a table is about 0.7); in
// the second search, for a page whose corner sinks into the dark, the fainter one; in the third,
// for a page on a light surround (squared paper, a light table), which differs from it by a few per
// cent, the faintest.
constexpr float kKante = 0.25f;
constexpr float kKanteImDunkeln = 0.12f;
constexpr float kKanteImHellen = 0.045f;
// A page found on a light surround is mapped only when it is seen in strong perspective (an
// interior angle at least this far from a right one): its faint outline is found less exactly than
// against a dark surround, and a page merely turned is levelled as well by the tilt of its lines.
constexpr double kStarkePerspektive = 7.0;
// Light evening: background estimated on a copy of about this size, target background value.
constexpr int kLichtKante = 500;
constexpr int kHintergrund = 230;
// A background whose brightness varies by no more than this is evenly lit already.
constexpr int kGleichmaessig = 16;
// A veil of light (a flash's spot, a reflection) is looked for on the reduced copy in windows of
// this many pixels; a window holds ink where its darkest point lies this far below the paper (at
// least this many grey levels); a veil is taken off where it lifts the ink by at least this share
// of the paper's brightness, and never by more than that share.
constexpr int kSchleierFenster = 7;
constexpr double kTinteAnteil = 0.06;
constexpr int kTinteMindestens = 10;
constexpr double kSchleierSpuerbar = 0.15;
constexpr double kSchleierHoechstens = 0.75;
// A veil kept is at least this many pixels of the reduced copy high (and a window wide): as high
// as a line of text there, so that a line standing alone (a box of one line, a caption) keeps
// the veil over it.
constexpr int kSchleierZeile = 5;
// Only a veil that somewhere adds at least this share of white is taken off: vignetting, grey or
// coloured type and paper tinted by a box lift ink less.
constexpr double kSchleierDeutlich = 0.4;
// Paper at least this share as bright as the brightest counts in the search for a veil.
constexpr double kHellGenug = 0.7;
// Confidence of a measured tilt (the best angle's score over the worst) that is trusted outright,
// and the lower one at which a large tilt is taken.
constexpr double kSichereSchraege = 2.5;
constexpr double kVageSchraege = 1.1;
// Tilts from this many degrees are taken on the lower confidence.
constexpr double kGrosseSchraege = 5.0;
// Angles below this are left alone: turning blurs more than it helps.
constexpr double kMinSchraege = 0.25;
// The tilt is searched up to this many degrees either way: a page turned by hand 20° and seen from
// the side slants its lines further, and one searched to 20° only was read across its columns.
constexpr float kMaxSchraege = 30.0f;

// On a picture whose light is evened, ink lies below this grey level where the print is dark. A
// faint print (blurred, or pale, and brightened with its paper) has even its darkest part, this
// share of the picture, above the second level: a fixed threshold keeps only specks of its letters.
// From there to the third level, the threshold moves to halfway between that darkest grey and the
// paper; by steps, a page whose darkest grey lay just across a bound came out sheared.
constexpr int kTintenSchwelle = 160;
constexpr float kDunkelsterAnteil = 0.005f;
constexpr double kBlasseTinte = 120;
constexpr double kGanzBlass = 160;
// Recognition reads best when the middle height of letters is about this many pixels (an x-height
// of about 20); smaller text is scaled up to it, much larger text down.
constexpr double kZielHoehe = 22.0;
// In a book's body text (10 to 12 points) the middle height of the marks is about a fifteenth of
// an inch: that height in pixels times this is the resolution.
constexpr double kDpiJeMarkenhoehe = 15.0;
// Columns whose edges still lean by this many degrees once their lines are level are set upright.
// A smaller lean is left alone: on pages mapped by their border, which stand upright, the measure
// found leans of 2 to 6 degrees in the layout itself, and setting those upright cost readings. The
// lean is searched up to the second number either way; the lines count as level when nine in ten
// of them lie within the third.
constexpr double kMinScherung = 7.0;
constexpr float kMaxScherung = 30.0f;
constexpr double kScherungZeilen = 5.0;
// Text lines whose angle differs by more than this between the top and the bottom of the text
// (a page seen at a slant from one side) are levelled line by line instead of by one turn.
constexpr double kFaecher = 0.5;
// Marks larger than this either way are no letters (rules, a pattern's blocks, the surround).
constexpr int kGrossMarke = 150;
// A text block fills most of each of its rows between the row's first and last pixel (a paragraph's
// short last line too); what is left of a noisy or patterned area is ragged, with holes in its rows.
constexpr double kBlockFuellung = 0.8;
// Around a text block, so that ascenders, descenders and accents stay inside.
constexpr int kBlockRand = 10;

// Set pixels of a binary picture over the width each row spans from its first to its last set pixel.
double zeilenFuellung(Pix* teil) {
  const int w = pixGetWidth(teil), h = pixGetHeight(teil), wpl = pixGetWpl(teil);
  const l_uint32* daten = pixGetData(teil);
  int64_t gesetzt = 0, spanne = 0;
  for (int y = 0; y < h; ++y) {
    const l_uint32* z = daten + y * wpl;
    int erstes = -1, letztes = -1;
    for (int x = 0; x < w; ++x)
      if (GET_DATA_BIT(z, x)) {
        if (erstes < 0) erstes = x;
        letztes = x;
        ++gesetzt;
      }
    if (erstes >= 0) spanne += letztes - erstes + 1;
  }
  return spanne > 0 ? static_cast<double>(gesetzt) / static_cast<double>(spanne) : 0.0;
}

PixPtr grauVon(Pix* bild) {
  if (pixGetDepth(bild) == 32) return PixPtr(pixConvertRGBToLuminance(bild));
  return PixPtr(pixClone(bild));
}

double abstand(Punkt a, Punkt b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

double flaeche(const Viereck& v) {
  double s = 0;
  for (size_t i = 0; i < 4; ++i) s += v[i].x * v[(i + 1) % 4].y - v[(i + 1) % 4].x * v[i].y;
  return std::abs(s) / 2;
}

namespace {

// The interior angle at corner `i`, in degrees; 0 for a side without length.
double innenwinkel(const Viereck& v, size_t i) {
  const Punkt a = v[(i + 3) % 4], b = v[i], c = v[(i + 1) % 4];
  const double ux = a.x - b.x, uy = a.y - b.y, wx = c.x - b.x, wy = c.y - b.y;
  const double lu = std::hypot(ux, uy), lw = std::hypot(wx, wy);
  if (lu < 1 || lw < 1) return 0;
  return std::acos(std::clamp((ux * wx + uy * wy) / (lu * lw), -1.0, 1.0)) / kGrad;
}

// Interior angles between 50 and 130 degrees, all turning the same way: a convex, page-like shape.
bool seitenform(const Viereck& v) {
  int vorzeichen = 0;
  for (size_t i = 0; i < 4; ++i) {
    const double winkel = innenwinkel(v, i);
    if (winkel < 50 || winkel > 130) return false;
    Punkt a = v[(i + 3) % 4], b = v[i], c = v[(i + 1) % 4];
    int s = (a.x - b.x) * (c.y - b.y) - (a.y - b.y) * (c.x - b.x) > 0 ? 1 : -1;
    if (vorzeichen != 0 && s != vorzeichen) return false;
    vorzeichen = s;
  }
  return true;
}

// How far the shape is from a rectangle: its interior angle farthest from a right one, in degrees
// off it. A page turned in the picture keeps its right angles; one seen in perspective loses them.
double perspektive(const Viereck& v) {
  double weitester = 0;
  for (size_t i = 0; i < 4; ++i) weitester = std::max(weitester, std::abs(innenwinkel(v, i) - 90));
  return weitester;
}

// How far the page's top or bottom edge lies from level, in degrees: the tilt its lines had on the
// photo before it was mapped by its border.
double randSchraege(const Viereck& v) {
  double groesste = 0;
  for (size_t i = 0; i < 4; ++i) {
    const Punkt &a = v[i], &b = v[(i + 1) % 4];
    if (std::abs(b.x - a.x) > std::abs(b.y - a.y))
      groesste = std::max(groesste, std::abs(std::atan((b.y - a.y) / (b.x - a.x))) / kGrad);
  }
  return groesste;
}

// Reduction factor (a power of two, 2..16) that brings the longer side near `ziel`.
int reduktion(Pix* pix, int ziel) {
  int laenger = std::max(pixGetWidth(pix), pixGetHeight(pix));
  int r = 2;
  while (r < 16 && laenger / (r * 2) >= ziel) r *= 2;
  return r;
}


// Local (Sauvola) binarisation of an 8-bit picture: dark where a pixel is clearly darker than its
// neighbourhood, so uneven light and a dim corner do not decide what counts as ink.
PixPtr ortsabhaengigBinaer(Pix* grau, int halbfenster) {
  const int w = pixGetWidth(grau), h = pixGetHeight(grau);
  halbfenster = std::max(2, std::min(halbfenster, (std::min(w, h) - 3) / 2));
  if (halbfenster < 2) return PixPtr(pixThresholdToBinary(grau, 160));
  // Tiles keep the intermediate sums small on large pictures.
  const int nx = std::max(1, w / 1500), ny = std::max(1, h / 1500);
  Pix* roh = nullptr;
  if (pixSauvolaBinarizeTiled(grau, halbfenster, 0.34f, nx, ny, nullptr, &roh) != 0) return nullptr;
  return PixPtr(roh);
}

// The middle height of letter-like marks in a binary picture; 0 when there are too few to tell.
double buchstabenHoehe(Pix* binaer) {
  Boxa* roh = pixConnCompBB(binaer, 8);
  if (!roh) return 0;
  std::unique_ptr<Boxa, void (*)(Boxa*)> boxen(roh, [](Boxa* b) { boxaDestroy(&b); });
  std::vector<int> hoehen;
  for (int i = 0; i < boxaGetCount(roh); ++i) {
    l_int32 bw = 0, bh = 0;
    boxaGetBoxGeometry(roh, i, nullptr, nullptr, &bw, &bh);
    // Specks of noise, rules, and blocks of a pattern or the surround are no letters.
    if (bh >= 5 && bh <= 400 && bw <= 3 * bh && bw >= 2) hoehen.push_back(bh);
  }
  if (hoehen.size() < 20) return 0;
  std::nth_element(hoehen.begin(), hoehen.begin() + hoehen.size() / 2, hoehen.end());
  return hoehen[hoehen.size() / 2];
}

PixPtr gedreht(Pix* grau, double winkel) {
  const double bogen = winkel * kGrad;
  const int w = pixGetWidth(grau), h = pixGetHeight(grau);
  const int nw = static_cast<int>(std::ceil(w * std::abs(std::cos(bogen)) + h * std::abs(std::sin(bogen))));
  const int nh = static_cast<int>(std::ceil(w * std::abs(std::sin(bogen)) + h * std::abs(std::cos(bogen))));
  return PixPtr(pixRotate(grau, static_cast<float>(bogen), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, nw, nh));
}

// The angle of each text line of a binary picture (as `schraegeFinden`: the clockwise turn that
// levels it), with the height of its middle; lines much shorter than the longest are left out.
std::vector<std::pair<double, double>> zeilenWinkel(Pix* binaer) {
  std::vector<std::pair<double, double>> winkel;
  Ptaa* roh = dewarpGetTextlineCenters(binaer, 0);
  if (!roh) return winkel;
  Ptaa* lang = dewarpRemoveShortLines(binaer, roh, 0.5f, 0);
  ptaaDestroy(&roh);
  if (!lang) return winkel;
  for (int i = 0; i < ptaaGetCount(lang); ++i) {
    Pta* pta = ptaaGetPta(lang, i, L_CLONE);
    l_float32 steigung = 0, achse = 0;
    if (ptaGetCount(pta) >= 10 && ptaGetLinearLSF(pta, &steigung, &achse, nullptr) == 0) {
      l_float32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      ptaGetPt(pta, 0, &x0, &y0);
      ptaGetPt(pta, ptaGetCount(pta) - 1, &x1, &y1);
      const double mitteX = pixGetWidth(binaer) / 2.0;
      winkel.emplace_back(achse + steigung * mitteX, -std::atan(steigung) / kGrad);
    }
    ptaDestroy(&pta);
  }
  ptaaDestroy(&lang);
  return winkel;
}

// Sets upright columns that lean once their lines are level: a page seen from below and turned, with
// no border to map it by, keeps its lines' left ends on a slanted edge, and far enough slanted the
// end of one column lies beside the start of the next, which is then read as its continuation.
// Measured like a tilt, on the picture turned a quarter: the lean at which the columns' edges line
// up. Nothing when the columns stand upright, the lean cannot be told, or the lines do not lie level.
PixPtr scherungAusgleichen(Pix* grau) {
  PixPtr binaer(pixThresholdToBinary(grau, tintenSchwelle(grau)));
  PixPtr quer = binaer ? PixPtr(pixRotateOrth(binaer.get(), 1)) : nullptr;
  if (!quer) return nullptr;
  l_float32 winkel = 0, sicherheit = 0;
  if (pixFindSkewSweepAndSearch(quer.get(), &winkel, &sicherheit, 4, 2, kMaxScherung, 1.0f, 0.01f) != 0 ||
      sicherheit <= 0 || std::abs(winkel) < kMinScherung)
    return nullptr;
  // Where the lines of a column still lie tilted (a page seen in such perspective that its columns
  // are tilted apart), its edge leans with them, and setting it upright slants the letters.
  std::vector<double> schraeg;
  for (auto [y, a] : zeilenWinkel(binaer.get())) schraeg.push_back(std::abs(a));
  if (!schraeg.empty()) {
    const auto rang = schraeg.begin() + static_cast<std::ptrdiff_t>(schraeg.size() * 9 / 10);
    std::nth_element(schraeg.begin(), rang, schraeg.end());
    if (*rang > kScherungZeilen) return nullptr;
  }
  // The shear moves the rows above and below the middle sideways by up to this much: white is added
  // on both sides first, so that text near an edge is not pushed out of the picture.
  const int rand = static_cast<int>(std::ceil(pixGetHeight(grau) / 2.0 * std::tan(std::abs(winkel) * kGrad)));
  PixPtr breiter(pixAddBorderGeneral(grau, rand, rand, 0, 0, 255));
  if (!breiter) return nullptr;
  return PixPtr(pixHShearCenter(nullptr, breiter.get(), static_cast<float>(winkel * kGrad), L_BRING_IN_WHITE));
}

// Levels text lines whose angle changes steadily from top to bottom (a page seen at a slant from
// one side, without a border to map it by): each column is moved up or down so that the line
// through every height lies level, the angle fitted linearly over the lines' angles. Nothing when
// the lines neither fan out nor lie tilted.
PixPtr faecherGerade(Pix* grau, const std::vector<std::pair<double, double>>& winkel,
                     std::pair<double, double>* enden = nullptr) {
  if (winkel.size() < 3) return nullptr;
  double sy = 0, sa = 0, syy = 0, sya = 0;
  for (auto [y, a] : winkel) {
    sy += y; sa += a; syy += y * y; sya += y * a;
  }
  const double n = static_cast<double>(winkel.size());
  const double nenner = n * syy - sy * sy;
  if (std::abs(nenner) < 1e-9) return nullptr;
  const double steigung = (n * sya - sy * sa) / nenner;
  const double achse = (sa - steigung * sy) / n;
  double oben = 1e18, unten = -1e18;
  for (auto [y, a] : winkel) {
    oben = std::min(oben, y);
    unten = std::max(unten, y);
  }
  // Worth it when the lines fan out, or when they all still lie tilted.
  const double faecher = std::abs(steigung) * (unten - oben);
  const double mittel = achse + steigung * (oben + unten) / 2;
  if (faecher < kFaecher && std::abs(mittel) < kMinSchraege * 2) return nullptr;
  if (enden) *enden = {achse + steigung * oben, achse + steigung * unten};
  const int w = pixGetWidth(grau), h = pixGetHeight(grau);
  PixPtr aus(pixCreate(w, h, 8));
  if (!aus) return nullptr;
  const l_uint32* q = pixGetData(grau);
  const int qwpl = pixGetWpl(grau);
  l_uint32* d = pixGetData(aus.get());
  const int dwpl = pixGetWpl(aus.get());
  const double mitte = w / 2.0;
  for (int y = 0; y < h; ++y) {
    // A line through this height rises by tan(angle) per pixel to the right (turning clockwise by
    // the angle would level it).
    const double neigung = -std::tan((achse + steigung * y) * kGrad);
    l_uint32* z = d + y * dwpl;
    for (int x = 0; x < w; ++x) {
      const double sy2 = y + neigung * (x - mitte);
      int wert = 255;
      if (sy2 >= 0 && sy2 < h - 1) {
        const int iy = static_cast<int>(sy2);
        const double f = sy2 - iy;
        wert = static_cast<int>(GET_DATA_BYTE(q + iy * qwpl, x) * (1 - f) +
                                GET_DATA_BYTE(q + (iy + 1) * qwpl, x) * f + 0.5);
      }
      SET_DATA_BYTE(z, x, wert);
    }
  }
  return aus;
}

}  // namespace

std::vector<Bereich> textbloecke(Pix* grau, int* zeichen) {
  std::vector<Bereich> bloecke;
  if (zeichen) *zeichen = 0;
  // The picture's light is evened already: one threshold, a dark print's, finds the ink.
  PixPtr binaer(pixThresholdToBinary(grau, 160));
  if (!binaer) return bloecke;
  PixPtr marken(pixSelectBySize(binaer.get(), kGrossMarke, kGrossMarke, 8, L_SELECT_IF_BOTH, L_SELECT_IF_LTE,
                                nullptr));
  binaer.reset();
  if (marken) marken.reset(pixSelectBySize(marken.get(), 3, 3, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GTE, nullptr));
  if (!marken) return bloecke;
  Pix *halbton = nullptr, *zeilen = nullptr, *block = nullptr;
  if (pixGetRegionsBinary(marken.get(), &halbton, &zeilen, &block, nullptr) != 0) return bloecke;
  PixPtr h1(halbton), h2(zeilen), maske(block);
  if (!maske) return bloecke;
  Pixa* roh = nullptr;
  Boxa* boxen = pixConnComp(maske.get(), &roh, 8);
  std::unique_ptr<Pixa, void (*)(Pixa*)> teile(roh, [](Pixa* p) { pixaDestroy(&p); });
  std::unique_ptr<Boxa, void (*)(Boxa*)> boxHalter(boxen, [](Boxa* b) { boxaDestroy(&b); });
  if (!roh || !boxen) return bloecke;
  const int bw = pixGetWidth(grau), bh = pixGetHeight(grau);
  std::vector<int> marks;
  for (int i = 0; i < pixaGetCount(roh); ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    boxaGetBoxGeometry(boxen, i, &x, &y, &w, &h);
    // Too small for a line of text, or a narrow strip along an edge or a shadow's border.
    if (h < 8 || w < 24 || 3 * w < h) continue;
    PixPtr teil(pixaGetPix(roh, i, L_CLONE));
    if (zeilenFuellung(teil.get()) < kBlockFuellung) continue;
    Box* b = boxCreate(x, y, w, h);
    PixPtr ausschnitt(pixClipRectangle(marken.get(), b, nullptr));
    boxDestroy(&b);
    l_int32 anzahl = 0;
    if (ausschnitt) pixCountConnComp(ausschnitt.get(), 8, &anzahl);
    if (anzahl < 5) continue;
    const int x0 = std::max(0, x - kBlockRand), y0 = std::max(0, y - kBlockRand);
    const int x1 = std::min(bw, x + w + kBlockRand), y1 = std::min(bh, y + h + kBlockRand);
    bloecke.push_back({x0, y0, x1 - x0, y1 - y0});
    marks.push_back(anzahl);
  }
  std::vector<Bereich> geordnet;
  for (size_t i : lesefolge(bloecke)) {
    geordnet.push_back(bloecke[i]);
    if (zeichen) *zeichen += marks[i];
  }
  return geordnet;
}

namespace {

// The page's area on the search copy `glatt` (its top left corner in `x0`, `y0`): the largest area
// free of edges of at least `schwelle` that does not touch the picture's edge. A corner of the page
// sunk into the dark leaves a gap in its outline, through which its area runs into the surrounding;
// with `dunkel` the picture's own edge is a wall, and of the large free areas the brightest is the
// page. On a light surround the faintest edges close the outline, and the lines of squared paper
// wall its cells off as small areas.
PixPtr seitenflaeche(Pix* glatt, float schwelle, bool dunkel, l_int32* x0, l_int32* y0) {
  const int kw = pixGetWidth(glatt), kh = pixGetHeight(glatt);
  // Edges of brightness ratios, so that light falling off across the picture does not count.
  float lg[256];
  for (int i = 0; i < 256; ++i) lg[i] = std::log(static_cast<float>(i) + 8.0f);
  PixPtr kante(pixCreate(kw, kh, 1));
  const l_uint32* daten = pixGetData(glatt);
  const int wpl = pixGetWpl(glatt);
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
      if (std::max(std::abs(gx), std::abs(gy)) > schwelle) SET_DATA_BIT(z, x);
    }
  }
  if (dunkel) pixSetBorderRingVal(kante.get(), 1, 1), pixSetBorderRingVal(kante.get(), 2, 1);
  PixPtr dicht(pixDilateBrick(nullptr, kante.get(), 3, 3));
  PixPtr frei(pixInvert(nullptr, dicht.get()));
  // What touches the picture's edge is the surrounding (or a page that runs out of the picture).
  PixPtr innen(pixRemoveBorderConnComps(frei.get(), 4));
  if (!innen) return nullptr;

  Pixa* roh = nullptr;
  Boxa* boxen = pixConnComp(innen.get(), &roh, 4);
  std::unique_ptr<Pixa, void (*)(Pixa*)> teile(roh, [](Pixa* p) { pixaDestroy(&p); });
  std::unique_ptr<Boxa, void (*)(Boxa*)> boxHalter(boxen, [](Boxa* b) { boxaDestroy(&b); });
  if (!roh || pixaGetCount(roh) == 0) return nullptr;
  int beste = -1;
  double besterWert = 0;
  for (int i = 0; i < pixaGetCount(roh); ++i) {
    PixPtr teil(pixaGetPix(roh, i, L_CLONE));
    l_int32 n = 0;
    pixCountPixels(teil.get(), &n, nullptr);
    double wert = n;
    if (dunkel) {
      if (n < 0.2 * kw * kh) continue;
      l_int32 bx = 0, by = 0;
      boxaGetBoxGeometry(boxen, i, &bx, &by, nullptr, nullptr);
      l_float32 hell = 0;
      pixGetAverageMasked(glatt, teil.get(), bx, by, 1, L_MEAN_ABSVAL, &hell);
      wert = hell;
    }
    if (wert > besterWert) {
      besterWert = wert;
      beste = i;
    }
  }
  if (beste < 0) return nullptr;
  boxaGetBoxGeometry(boxen, beste, x0, y0, nullptr, nullptr);
  PixPtr teil(pixaGetPix(roh, beste, L_CLONE));
  // The text inside the page left holes in the area; filled, the area is the whole page.
  return PixPtr(pixFillClosedBorders(teil.get(), 4));
}

// The page's corners on the search copy, when its area is page-shaped.
std::optional<Viereck> eckenVon(Pix* seite, l_int32 bx, l_int32 by, int kw, int kh, bool dunkel) {
  l_int32 anzahl = 0;
  pixCountPixels(seite, &anzahl, nullptr);
  if (anzahl < 0.2 * kw * kh) return std::nullopt;
  // Walled in, a light surrounding and the page make one area: the whole picture, no page.
  if (dunkel && anzahl > 0.9 * kw * kh) return std::nullopt;
  // Corners: the points farthest out along the four diagonals.
  double best[4] = {-1e18, -1e18, -1e18, -1e18};
  Viereck ecken{};
  const int sw = pixGetWidth(seite), sh = pixGetHeight(seite);
  const l_uint32* sd = pixGetData(seite);
  const int swpl = pixGetWpl(seite);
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
  // A corner on the wall is where the page runs out of the picture: one may sink into the dark
  // there, but a page cut off along a side is no page to map.
  if (dunkel) {
    int amRand = 0;
    for (const Punkt& p : ecken) amRand += std::min({p.x, p.y, kw - p.x, kh - p.y}) < 5.0;
    if (amRand > 1) return std::nullopt;
  }
  return ecken;
}

}  // namespace

std::optional<Viereck> seiteFinden(Pix* grau, std::optional<Viereck>* blass) {
  const int w = pixGetWidth(grau), h = pixGetHeight(grau);
  const double s = std::min(1.0, static_cast<double>(kSuchKante) / std::max(w, h));
  PixPtr klein(s < 1 ? pixScaleAreaMap(grau, static_cast<float>(s), static_cast<float>(s)) : pixCopy(nullptr, grau));
  if (!klein) return std::nullopt;
  PixPtr glatt(pixBlockconv(klein.get(), 1, 1));
  if (!glatt) return std::nullopt;
  const int kw = pixGetWidth(glatt.get()), kh = pixGetHeight(glatt.get());
  if (kw < 16 || kh < 16) return std::nullopt;
  // Clear edges first: the fainter the edges counted, the more a page's own marks may cut it up.
  const std::pair<float, bool> suchen[] = {{kKante, false}, {kKanteImDunkeln, true}, {kKanteImHellen, false}};
  for (auto [schwelle, dunkel] : suchen) {
    l_int32 bx = 0, by = 0;
    PixPtr seite = seitenflaeche(glatt.get(), schwelle, dunkel, &bx, &by);
    std::optional<Viereck> ecken = seite ? eckenVon(seite.get(), bx, by, kw, kh, dunkel) : std::nullopt;
    if (!ecken) continue;
    for (Punkt& p : *ecken) p = {p.x / s, p.y / s};
    if (schwelle == kKanteImHellen && perspektive(*ecken) < kStarkePerspektive) {
      if (blass) *blass = ecken;
      continue;
    }
    return ecken;
  }
  return std::nullopt;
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

namespace {

// `grau` with a veil of light taken off: a flash or a reflection adds light to paper and ink
// alike, so that ink under it is pale grey, and dividing by the paper's brightness leaves it pale.
// Where text lies, the darkest ink against the paper beside it shows the veil: on most of the page
// ink is some fixed share of the paper, and ink lifted above that share is lifted by the veil.
// Light falling off (a dim page, a shadow) scales ink and paper alike and shows no veil. Nothing
// when no part of the page is veiled.
PixPtr schleierAbgezogen(Pix* grau, int r) {
  if (pixGetDepth(grau) != 8) return nullptr;
  const float f = 1.0f / static_cast<float>(r);
  PixPtr klein(pixScaleAreaMap(grau, f, f));
  if (!klein) return nullptr;
  PixPtr papier(pixCloseGray(klein.get(), kSchleierFenster, kSchleierFenster));
  PixPtr tinte(pixErodeGray(klein.get(), kSchleierFenster, kSchleierFenster));
  if (!papier || !tinte) return nullptr;
  const int kw = pixGetWidth(klein.get()), kh = pixGetHeight(klein.get());
  const l_uint32* pd = pixGetData(papier.get());
  const l_uint32* td = pixGetData(tinte.get());
  const int wpl = pixGetWpl(klein.get());
  // A veil brightens: only paper near the brightest is looked at, which also leaves out a darker
  // surrounding (a desk's grain, a cloth's pattern) whose dark and light parts are no ink on paper.
  std::vector<int> helligkeiten;
  for (int y = 0; y < kh; y += 4)
    for (int x = 0; x < kw; x += 4) helligkeiten.push_back(static_cast<int>(GET_DATA_BYTE(pd + y * wpl, x)));
  if (helligkeiten.empty()) return nullptr;
  const auto rang = helligkeiten.begin() + static_cast<std::ptrdiff_t>(helligkeiten.size() * 99 / 100);
  std::nth_element(helligkeiten.begin(), rang, helligkeiten.end());
  const double hellMindestens = kHellGenug * *rang;
  auto mitTinte = [&](int p, int t) {
    return p >= hellMindestens && p - t >= std::max<double>(kTinteMindestens, kTinteAnteil * p);
  };
  // The usual share of ink to paper, and the paper's brightness where text lies unveiled: the
  // lower quarter of all places with ink, so that a large spot does not lift them.
  std::vector<float> anteile, papiere;
  for (int y = 0; y < kh; ++y)
    for (int x = 0; x < kw; ++x) {
      const int p = GET_DATA_BYTE(pd + y * wpl, x), t = GET_DATA_BYTE(td + y * wpl, x);
      if (!mitTinte(p, t)) continue;
      anteile.push_back(static_cast<float>(t) / static_cast<float>(p));
      papiere.push_back(static_cast<float>(p));
    }
  if (anteile.size() < 100) return nullptr;
  const auto viertel = static_cast<std::ptrdiff_t>(anteile.size() / 4);
  std::nth_element(anteile.begin(), anteile.begin() + viertel, anteile.end());
  std::nth_element(papiere.begin(), papiere.begin() + viertel, papiere.end());
  const double ueblich = anteile[static_cast<size_t>(viertel)];
  const double papierUeblich = papiere[static_cast<size_t>(viertel)];
  // Paper white already has no room for a veil.
  if (papierUeblich >= 250 || ueblich >= 1.0 - kTinteAnteil) return nullptr;
  // The veil at each place with ink: ink = share * (paper - veil) + veil.
  PixPtr schleier(pixCreate(kw, kh, 8));
  if (!schleier) return nullptr;
  l_uint32* sd = pixGetData(schleier.get());
  const int swpl = pixGetWpl(schleier.get());
  for (int y = 0; y < kh; ++y)
    for (int x = 0; x < kw; ++x) {
      const int p = GET_DATA_BYTE(pd + y * wpl, x), t = GET_DATA_BYTE(td + y * wpl, x);
      if (!mitTinte(p, t)) continue;
      // The veil as the ink shows it, and at most as the paper's brightness allows: a veil of
      // white brightens the paper by its strength times what the paper lacks of white.
      const double tinteHebt = (t - ueblich * p) / (1.0 - ueblich);
      const double papierHebt = 255.0 * (p - papierUeblich) / (255.0 - papierUeblich);
      const double v = std::clamp(std::min(tinteHebt, papierHebt), 0.0, kSchleierHoechstens * p);
      if (v >= kSchleierSpuerbar * p) SET_DATA_BYTE(sd + y * swpl, x, static_cast<int>(v));
    }
  // The gaps between lines closed, single places (the tip of a letter beside empty paper) opened
  // away. What is kept may be as low as one line: a flash's spot often lies over a box of one line
  // or a caption, with white around it, and an opening as high as it is wide took the veil off
  // those lines' words and left them white. Then smoothed, so that it leaves no steps.
  const int groesse = 2 * kSchleierFenster + 1;
  PixPtr zu(pixCloseGray(schleier.get(), groesse, groesse));
  PixPtr flaechig = zu ? PixPtr(pixOpenGray(zu.get(), groesse, kSchleierZeile)) : nullptr;
  if (!flaechig) return nullptr;
  l_int32 staerkste = 0;
  pixGetExtremeValue(flaechig.get(), 1, L_SELECT_MAX, nullptr, nullptr, nullptr, &staerkste);
  if (staerkste < kSchleierDeutlich * 255) return nullptr;
  // Over the ends of the lines too, where the window held paper beside the last letters.
  PixPtr weiter(pixDilateGray(flaechig.get(), groesse, groesse));
  PixPtr glatt = weiter ? PixPtr(pixBlockconv(weiter.get(), kSchleierFenster, kSchleierFenster)) : nullptr;
  PixPtr gross = glatt ? PixPtr(pixScaleToSize(glatt.get(), pixGetWidth(grau), pixGetHeight(grau))) : nullptr;
  if (!gross) return nullptr;
  return PixPtr(pixSubtractGray(nullptr, grau, gross.get()));
}

}  // namespace

PixPtr lichtAusgleichen(Pix* grau, bool* gleichmaessig) {
  const int r = reduktion(grau, kLichtKante);
  PixPtr ohneSchleier = schleierAbgezogen(grau, r);
  if (ohneSchleier) grau = ohneSchleier.get();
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

int tintenSchwelle(Pix* grau) {
  l_uint32 tinte = 0, papier = 0;
  if (pixGetRankValue(grau, 2, kDunkelsterAnteil, &tinte) != 0 || pixGetRankValue(grau, 2, 0.5f, &papier) != 0)
    return kTintenSchwelle;
  const double mitte = (static_cast<double>(tinte) + papier) / 2;
  const double blass = std::clamp((tinte - kBlasseTinte) / (kGanzBlass - kBlasseTinte), 0.0, 1.0);
  return std::max(kTintenSchwelle, static_cast<int>(std::lround(kTintenSchwelle + blass * (mitte - kTintenSchwelle))));
}

double schraegeFinden(Pix* grau, double mindestSicherheit) {
  PixPtr binaer(pixThresholdToBinary(grau, tintenSchwelle(grau)));
  if (!binaer) return 0;
  l_float32 winkel = 0, sicherheit = 0, ende = 0;
  if (pixFindSkewSweepAndSearchScorePivot(binaer.get(), &winkel, &sicherheit, &ende, 4, 2, 0.0f, kMaxSchraege, 1.0f,
                                          0.01f, L_SHEAR_ABOUT_CORNER) != 0)
    return 0;
  if (sicherheit < mindestSicherheit) return 0;
  return winkel;
}

int dpiAusSchrift(Pix* grau) {
  PixPtr glatt(pixMedianFilter(grau, 1, 1));
  PixPtr probe = glatt ? ortsabhaengigBinaer(glatt.get(), 20) : nullptr;
  const double hoehe = probe ? buchstabenHoehe(probe.get()) : 0;
  if (hoehe <= 0) return 0;
  const int dpi = static_cast<int>(std::lround(hoehe * kDpiJeMarkenhoehe));
  return dpiPlausibel(dpi) ? dpi : 0;
}

Vorbereitet fuerErkennung(Pix* bild, int dpi, bool gruendlich, const Viereck* seite) {
  PixPtr grau = grauVon(bild);
  if (!grau) return {};
  std::optional<Viereck> blass;
  std::optional<Viereck> ecken = seite ? std::optional<Viereck>(*seite) : seiteFinden(grau.get(), &blass);
  if (ecken) {
    if (PixPtr gerade = entzerrt(grau.get(), *ecken)) grau = std::move(gerade);
  }
  bool gleichmaessig = false;
  PixPtr hell = lichtAusgleichen(grau.get(), &gleichmaessig);
  if (!hell) return {};
  grau.reset();
  // A tilt measured with less certainty is taken too: the lines of a page seen in strong perspective
  // fan out, so no single angle fits them all well, though it levels most of the text. Left to the
  // fit of the fanning lines alone, a page turned by 15 degrees came out level at the top and bent
  // further down. Only a large tilt is taken on such a measurement: a few degrees the recogniser
  // copes with, and a small angle measured with little certainty is as likely the pattern of noise
  // as the text.
  double winkel = schraegeFinden(hell.get(), kSichereSchraege);
  if (winkel == 0) {
    const double vage = schraegeFinden(hell.get(), kVageSchraege);
    if (std::abs(vage) >= kGrosseSchraege) winkel = vage;
  }
  // An evenly lit, level page without a surrounding (a scan, a rendered PDF page) reads best as it is.
  if (!ecken && gleichmaessig && std::abs(winkel) < kMinSchraege) return {};
  if (!gruendlich) {
    double schraege = ecken ? randSchraege(*ecken) : 0, gedrehtUm = 0;
    if (std::abs(winkel) >= kMinSchraege) {
      if (PixPtr gerade = gedreht(hell.get(), winkel)) {
        hell = std::move(gerade);
        gedrehtUm = winkel;
        schraege = std::max(schraege, std::abs(winkel));
      }
    }
    // A page seen at a slant from the side: the lines still fan out after the turn.
    // Twice: the first pass leaves what a straight-line fit of the angles could not take.
    for (int durchgang = 0; durchgang < 2; ++durchgang) {
      PixPtr binaer(pixThresholdToBinary(hell.get(), tintenSchwelle(hell.get())));
      std::pair<double, double> enden;
      PixPtr gerade = binaer ? faecherGerade(hell.get(), zeilenWinkel(binaer.get()), &enden) : nullptr;
      if (!gerade) break;
      hell = std::move(gerade);
      // The turn before it levelled the lines at their middle; the lines at the top and at the
      // bottom lay tilted by both.
      if (durchgang == 0)
        schraege = std::max({schraege, std::abs(gedrehtUm + enden.first), std::abs(gedrehtUm + enden.second)});
    }
    if (PixPtr aufrecht = scherungAusgleichen(hell.get())) hell = std::move(aufrecht);
    return {std::move(hell), dpi, blass, schraege};
  }

  // Text size, measured on a quick local binarisation of a lightly smoothed copy.
  {
    PixPtr glatt(pixMedianFilter(hell.get(), 1, 1));
    PixPtr probe = glatt ? ortsabhaengigBinaer(glatt.get(), 20) : nullptr;
    const double hoehe = probe ? buchstabenHoehe(probe.get()) : 0;
    double faktor = hoehe > 0 ? kZielHoehe / hoehe : 1.0;
    const double pixel = static_cast<double>(pixGetWidth(hell.get())) * pixGetHeight(hell.get());
    faktor = std::min({faktor, kGruendlichFaktor, std::sqrt(kGruendlichPixel / pixel)});
    // Only a clear difference is worth the scaling; large type is brought down no further than
    // twice the aim, so that thin strokes survive.
    if (faktor > 1.25 || faktor < 0.5) {
      if (faktor < 0.5) faktor *= 2;
      const auto f = static_cast<float>(faktor);
      PixPtr neu(faktor > 1 ? pixScaleGrayLI(hell.get(), f, f) : pixScaleAreaMap(hell.get(), f, f));
      if (neu) {
        hell = std::move(neu);
        dpi = static_cast<int>(std::lround(dpi * faktor));
      }
    }
  }
  // Sensor noise: a median keeps edges of letters while it removes specks.
  if (PixPtr ruhig{pixMedianFilter(hell.get(), 1, 1)}) hell = std::move(ruhig);

  PixPtr binaer = ortsabhaengigBinaer(hell.get(), 20);
  if (!binaer) return {std::move(hell), dpi, {}};
  // The tilt from the text lines themselves, on the binarised picture, unless the light-evened one
  // showed a large tilt: strong noise, binarised locally, lines up as level rows of specks that
  // outscore text lying far from level.
  if (std::abs(winkel) < kGrosseSchraege) {
    l_float32 a = 0, sicherheit = 0;
    if (pixFindSkewSweepAndSearch(binaer.get(), &a, &sicherheit, 4, 2, 20.0f, 1.0f, 0.01f) == 0 && sicherheit >= 2.5f)
      winkel = a;
  }
  if (std::abs(winkel) >= kMinSchraege) {
    if (PixPtr gerade = gedreht(hell.get(), winkel)) {
      hell = std::move(gerade);
      if (PixPtr b = ortsabhaengigBinaer(hell.get(), 20)) binaer = std::move(b);
    }
  }
  // A page seen at a slant from the side: the lines still fan out after the turn.
  const double zeile = std::max(8.0, buchstabenHoehe(binaer.get()) * 1.6);
  if (PixPtr gerade = faecherGerade(hell.get(), zeilenWinkel(binaer.get()))) {
    hell = std::move(gerade);
    if (PixPtr b = ortsabhaengigBinaer(hell.get(), 20)) binaer = std::move(b);
  }
  if (PixPtr aufrecht = scherungAusgleichen(hell.get())) {
    hell = std::move(aufrecht);
    if (PixPtr b = ortsabhaengigBinaer(hell.get(), 20)) binaer = std::move(b);
  }
  hell.reset();
  // What is left of the noise: specks far smaller than a letter's dot.
  const int speck = std::max(2, static_cast<int>(zeile / 12));
  if (PixPtr sauber{pixSelectBySize(binaer.get(), speck, speck, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GTE, nullptr)})
    binaer = std::move(sauber);
  PixPtr aus(pixConvert1To8(nullptr, binaer.get(), 255, 0));
  if (!aus) return {};
  return {std::move(aus), dpi, {}};
}

}  // namespace ocr
