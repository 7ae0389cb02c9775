// Preparing phone photos for recognition: the pieces on made-up pictures, and the whole program on
// the photos of the typeset page that the fixture script makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bild.hpp"
#include "foto.hpp"
#include "groesse.hpp"
#include "hilfe.hpp"
#include "lesung.hpp"
#include "pdf.hpp"
#include "rauschen.hpp"

#include <poppler/cpp/poppler-page.h>

namespace ocr {
namespace {

using test::fixture;

constexpr double kGrad = 3.14159265358979323846 / 180.0;

PixPtr seiteGrau() {
  Bild b = bildLaden(test::dateiInhalt(fixture("deutsch.png")));
  return std::move(b.pix);
}

PixPtr gedreht(Pix* pix, double grad) {
  return PixPtr(pixRotate(pix, static_cast<float>(grad * kGrad), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE,
                          pixGetWidth(pix) + 400, pixGetHeight(pix) + 600));
}

// Brightness at the rank (0..1) of the pixels in the box.
int rangWert(Pix* pix, int x, int y, int w, int h, double rang) {
  Box* box = boxCreate(x, y, w, h);
  PixPtr teil(pixClipRectangle(pix, box, nullptr));
  boxDestroy(&box);
  l_uint32 wert = 0;
  pixGetRankValue(teil.get(), 1, static_cast<float>(rang), &wert);
  return static_cast<int>(wert);
}

// The typeset page mapped onto `ecken` inside a darker picture of w x h.
PixPtr aufTisch(Pix* seite, const Viereck& ecken, int w, int h) {
  PixPtr tisch(pixCreate(w, h, 8));
  pixSetAllArbitrary(tisch.get(), 70);
  pixRasterop(tisch.get(), 0, 0, pixGetWidth(seite), pixGetHeight(seite), PIX_SRC, seite, 0, 0);
  Pta* von = ptaCreate(4);
  Pta* nach = ptaCreate(4);
  const double sw = pixGetWidth(seite) - 1, sh = pixGetHeight(seite) - 1;
  const Punkt rechteck[4] = {{0, 0}, {sw, 0}, {sw, sh}, {0, sh}};
  for (int i = 0; i < 4; ++i) {
    ptaAddPt(von, static_cast<float>(rechteck[i].x), static_cast<float>(rechteck[i].y));
    ptaAddPt(nach, static_cast<float>(ecken[i].x), static_cast<float>(ecken[i].y));
  }
  PixPtr schraeg(pixProjectivePtaGray(tisch.get(), nach, von, 70));
  ptaDestroy(&von);
  ptaDestroy(&nach);
  return schraeg;
}

TEST(Foto, SeiteAufDemTischGefundenUndEntzerrt) {
  PixPtr seite = seiteGrau();  // 2121 x 580
  const Viereck ecken{{{260, 130}, {2150, 210}, {2260, 820}, {180, 760}}};
  PixPtr bild = aufTisch(seite.get(), ecken, 2500, 1000);
  std::optional<Viereck> gefunden = seiteFinden(bild.get());
  ASSERT_TRUE(gefunden);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR((*gefunden)[i].x, ecken[i].x, 16) << i;
    EXPECT_NEAR((*gefunden)[i].y, ecken[i].y, 16) << i;
  }
  // Mapped back, the page matches the typeset one closely.
  PixPtr gerade = entzerrt(bild.get(), ecken);
  ASSERT_TRUE(gerade);
  // The mean lengths of opposite sides.
  EXPECT_EQ(pixGetWidth(gerade.get()), 1986);
  EXPECT_EQ(pixGetHeight(gerade.get()), 627);
  PixPtr vergleich(pixScaleToSize(gerade.get(), 2121, 580));
  l_float32 abweichung = 0;
  PixPtr differenz(pixAbsDifference(vergleich.get(), seite.get()));
  pixGetAverageMasked(differenz.get(), nullptr, 0, 0, 1, L_MEAN_ABSVAL, &abweichung);
  EXPECT_LT(abweichung, 12.0f);
}

// A corner of the page ten pixels from the photo's edge, sunk into the dark with the table around
// it: its outline has a gap there, and the page is found all the same.
TEST(Foto, SeiteMitEckeImDunkeln) {
  PixPtr seite = seiteGrau();  // 2121 x 580
  const Viereck ecken{{{10, 10}, {2150, 60}, {2240, 700}, {150, 640}}};
  PixPtr bild = aufTisch(seite.get(), ecken, 2400, 800);
  // Light falling off towards the top left corner, to almost nothing near it: there page and table
  // differ by a step of brightness or two.
  l_uint32* daten = pixGetData(bild.get());
  const int wpl = pixGetWpl(bild.get());
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 2400; ++x) {
      const double d = std::hypot(x, y);
      const double licht = std::clamp((d - 60) / 400, 0.012, 1.0);
      l_uint32* z = daten + y * wpl;
      SET_DATA_BYTE(z, x, static_cast<int>(GET_DATA_BYTE(z, x) * licht));
    }
  std::optional<Viereck> gefunden = seiteFinden(bild.get());
  ASSERT_TRUE(gefunden);
  for (int i = 1; i < 4; ++i) {
    EXPECT_NEAR((*gefunden)[i].x, ecken[i].x, 20) << i;
    EXPECT_NEAR((*gefunden)[i].y, ecken[i].y, 20) << i;
  }
  // The dark corner itself is placed within the dark, near where it is (its edge shows only in part).
  EXPECT_LT(std::hypot((*gefunden)[0].x - 10, (*gefunden)[0].y - 10), 120);
}

// The typeset page, a little darker than white, mapped onto `ecken` on light squared paper of
// 2500 x 1000.
PixPtr aufKaros(const Viereck& ecken, int breite = 2500, int hoehe = 1000) {
  PixPtr seite = seiteGrau();  // 2121 x 580, white paper
  pixMultConstantGray(seite.get(), 0.97f);
  PixPtr bild(pixCreate(breite, hoehe, 8));
  pixSetAllArbitrary(bild.get(), 226);
  auto linie = [&](int x, int y, int w, int h) {
    Box* b = boxCreate(x, y, w, h);
    pixSetInRectArbitrary(bild.get(), b, 190);
    boxDestroy(&b);
  };
  for (int k = 0; k < breite; k += 40) linie(k, 0, 3, hoehe);
  for (int k = 0; k < hoehe; k += 40) linie(0, k, breite, 3);
  PixPtr papier = aufTisch(seite.get(), ecken, breite, hoehe);
  // The page's own area, mapped the same way, laid on the squared paper.
  PixPtr weiss(pixCreate(2121, 580, 8));
  pixSetAllArbitrary(weiss.get(), 255);
  PixPtr innen(pixThresholdToBinary(aufTisch(weiss.get(), ecken, breite, hoehe).get(), 128));
  pixInvert(innen.get(), innen.get());
  pixCombineMasked(bild.get(), papier.get(), innen.get());
  return bild;
}

// A page on squared paper that is nearly as light as the page: its outline is a faint step of a few
// per cent, fainter than the paper's lines. Seen in strong perspective, the page is found and mapped
// straight; merely turned, it is left to the tilt measured from its lines.
TEST(Foto, SeiteAufKariertemPapier) {
  const Viereck schraeg{{{300, 170}, {2160, 100}, {2300, 800}, {150, 820}}};  // angles up to 15 degrees off
  std::optional<Viereck> gefunden = seiteFinden(aufKaros(schraeg).get());
  ASSERT_TRUE(gefunden);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR((*gefunden)[i].x, schraeg[i].x, 16) << i;
    EXPECT_NEAR((*gefunden)[i].y, schraeg[i].y, 16) << i;
  }
  const Viereck gedrehtesRechteck{{{267, 128}, {2264, 233}, {2233, 832}, {236, 727}}};  // turned by 3 degrees
  std::optional<Viereck> blass;
  EXPECT_FALSE(seiteFinden(aufKaros(gedrehtesRechteck).get(), &blass));
  // It is not taken, but it is found, to be cut out where the picture reads badly.
  ASSERT_TRUE(blass);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR((*blass)[i].x, gedrehtesRechteck[i].x, 16) << i;
    EXPECT_NEAR((*blass)[i].y, gedrehtesRechteck[i].y, 16) << i;
  }
  // A page found clearly leaves nothing there.
  blass.reset();
  EXPECT_TRUE(seiteFinden(aufKaros(schraeg).get(), &blass));
  EXPECT_FALSE(blass);
}

TEST(Foto, KeineSeiteOhneKlarenRand) {
  PixPtr seite = seiteGrau();
  // A clean page, and a page running out of the picture on the right.
  EXPECT_FALSE(seiteFinden(seite.get()));
  const Viereck hinaus{{{200, 100}, {2600, 100}, {2600, 700}, {200, 700}}};
  EXPECT_FALSE(seiteFinden(aufTisch(seite.get(), hinaus, 2300, 900).get()));
  // A dark picture with a few bright specks is no page either.
  PixPtr dunkel(pixCreate(1200, 900, 8));
  pixSetAllArbitrary(dunkel.get(), 40);
  pixRasterop(dunkel.get(), 100, 100, 200, 150, PIX_SET, nullptr, 0, 0);
  EXPECT_FALSE(seiteFinden(dunkel.get()));
}

TEST(Foto, TextbloeckeSpaltenweiseOhneMusterUmher) {
  PixPtr seite = seiteGrau();
  // Two columns of text cut from the typeset page, on a page inside a checkered cloth.
  PixPtr bild(pixCreate(2700, 1300, 8));
  l_uint32* daten = pixGetData(bild.get());
  const int wpl = pixGetWpl(bild.get());
  for (int y = 0; y < 1300; ++y)
    for (int x = 0; x < 2700; ++x) {
      const bool papier = x >= 150 && y >= 150 && x < 2550 && y < 1150;
      SET_DATA_BYTE(daten + y * wpl, x, papier ? 255 : ((x / 30 + y / 30) % 2 ? 90 : 160));
    }
  const int links[2] = {200, 1350};
  for (int spalte = 0; spalte < 2; ++spalte)
    pixRasterop(bild.get(), links[spalte], 250, 1000, 580, PIX_SRC, seite.get(), spalte * 1050, 0);
  int zeichen = 0;
  const std::vector<Bereich> bloecke = textbloecke(bild.get(), &zeichen);
  ASSERT_GE(bloecke.size(), 2u);
  EXPECT_GT(zeichen, 300);
  // Every block lies within one column, the left column's blocks come first, both columns are there.
  int letzteSpalte = 0;
  bool gesehen[2] = {false, false};
  for (const Bereich& b : bloecke) {
    int spalte = -1;
    for (int s = 0; s < 2; ++s)
      if (b.x >= links[s] - 20 && b.x + b.w <= links[s] + 1020 && b.y >= 230 && b.y + b.h <= 850) spalte = s;
    ASSERT_GE(spalte, 0) << b.x << "," << b.y << " " << b.w << "x" << b.h;
    EXPECT_GE(spalte, letzteSpalte);
    letzteSpalte = spalte;
    gesehen[spalte] = true;
  }
  EXPECT_TRUE(gesehen[0] && gesehen[1]);
}

// 1600 x 900: three lines in each of two columns (0.5 scale of the typeset page, 700 wide at 50 and
// 850) and one line across both below them (full scale).
PixPtr zweiSpaltenUndZeile() {
  PixPtr seite = seiteGrau();
  PixPtr halb(pixScaleAreaMap(seite.get(), 0.5f, 0.5f));
  PixPtr bild(pixCreate(1600, 900, 8));
  pixSetAll(bild.get());
  pixRasterop(bild.get(), 50, 100, 700, 90, PIX_SRC, halb.get(), 20, 10);
  pixRasterop(bild.get(), 850, 100, 700, 90, PIX_SRC, halb.get(), 20, 126);
  pixRasterop(bild.get(), 50, 400, 1500, 60, PIX_SRC, seite.get(), 40, 40);
  return bild;
}

// Light falling off from full on the left to (1 - `abfall`) of it on the right, as on a photo.
void lichtFaelltNachRechtsAb(Pix* pix, double abfall) {
  const int w = pixGetWidth(pix);
  for (int y = 0; y < pixGetHeight(pix); ++y) {
    l_uint32* z = pixGetData(pix) + y * pixGetWpl(pix);
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(z, x, static_cast<int>(GET_DATA_BYTE(z, x) * (1.0 - abfall * x / (w - 1))));
  }
}

// Two columns of sixteen lines (the typeset page at half scale, 700 wide, 800 apart) from `links`,
// `oben` on a white picture of w x h, leaning by 15 degrees about the picture's middle.
PixPtr geneigteSpalten(int w, int h, int links, int oben) {
  PixPtr halb(pixScaleAreaMap(seiteGrau().get(), 0.5f, 0.5f));
  PixPtr bild(pixCreate(w, h, 8));
  pixSetAll(bild.get());
  for (int x : {links, links + 800})
    for (int y : {oben, oben + 240}) pixRasterop(bild.get(), x, y, 700, 240, PIX_SRC, halb.get(), 20, 10);
  return PixPtr(pixHShearCenter(nullptr, bild.get(), static_cast<float>(15 * kGrad), L_BRING_IN_WHITE));
}

TEST(Foto, TextbloeckeSpaltenVorDerZeileDarunter) {
  PixPtr bild = zweiSpaltenUndZeile();
  const std::vector<Bereich> bloecke = textbloecke(bild.get());
  ASSERT_GE(bloecke.size(), 3u);
  // Left column, right column, then the line across both; no block reaches across the gap except
  // that line.
  int teil = 0;
  for (const Bereich& b : bloecke) {
    const int jetzt = b.y > 300 ? 2 : b.x >= 800 ? 1 : 0;
    EXPECT_GE(jetzt, teil) << b.x << "," << b.y;
    teil = jetzt;
    if (jetzt < 2) EXPECT_TRUE(b.x + b.w <= 800 || b.x >= 800) << b.x << " " << b.w;
  }
  EXPECT_EQ(teil, 2);
}

// A page seen from below and turned, with no border to map it by: its lines lie level once turned,
// but its two columns (sixteen lines each) lean by 15 degrees, so that the top of the right column
// stands above the foot of the left one. Light falls off to the right, as on a photo.
TEST(Foto, SchraegeSpaltenWerdenAufgerichtet) {
  PixPtr schraeg = geneigteSpalten(1600, 1000, 50, 250);
  ASSERT_TRUE(schraeg);
  lichtFaelltNachRechtsAb(schraeg.get(), 0.4);
  Vorbereitet v = fuerErkennung(schraeg.get(), 300);
  ASSERT_TRUE(v.pix);
  const std::vector<Bereich> bloecke = textbloecke(v.pix.get());
  ASSERT_GE(bloecke.size(), 2u);
  // The left column's blocks, then the right one's, and none reaches into the other column.
  const int mitte = pixGetWidth(v.pix.get()) / 2;
  bool rechts = false;
  for (const Bereich& b : bloecke) {
    EXPECT_TRUE(b.x + b.w <= mitte || b.x >= mitte) << b.x << " " << b.w;
    if (b.x >= mitte) rechts = true;
    else EXPECT_FALSE(rechts) << "left block after a right one at " << b.x << "," << b.y;
  }
  EXPECT_TRUE(rechts);

  // The same columns in the upper part of a picture, white below them, cut close at the sides: set
  // upright about the picture's middle, they move sideways as a whole, and none of them is pushed
  // out of the picture: white is left on both sides of the text.
  PixPtr geneigt = geneigteSpalten(2400, 2000, 450, 60);
  ASSERT_TRUE(geneigt);
  // The text's box on a picture, or none.
  auto textRahmen = [](Pix* p) {
    PixPtr b(pixThresholdToBinary(p, 128));
    Box* r = nullptr;
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (b && pixClipToForeground(b.get(), nullptr, &r) == 0 && r) {
      boxGetGeometry(r, &x, &y, &w, &h);
      boxDestroy(&r);
    }
    return std::array<int, 4>{x, y, w, h};
  };
  const auto [rx, ry, rw, rh] = textRahmen(geneigt.get());
  ASSERT_GT(rw, 0);
  Box* schnitt = boxCreate(rx - 10, 0, rw + 20, 2000);
  PixPtr eng(pixClipRectangle(geneigt.get(), schnitt, nullptr));
  boxDestroy(&schnitt);
  ASSERT_TRUE(eng);
  lichtFaelltNachRechtsAb(eng.get(), 0.4);
  Vorbereitet w = fuerErkennung(eng.get(), 300);
  ASSERT_TRUE(w.pix);
  const auto [tx, ty, tw, th] = textRahmen(w.pix.get());
  ASSERT_GT(tw, 0);
  EXPECT_GT(tx, 5);
  EXPECT_LT(tx + tw, pixGetWidth(w.pix.get()) - 5);
}

// Text the reading left untouched is read block by block and put in its place: a reader whose
// page reading finds only the left column and the line below gets the right column from the blocks.
TEST(Lesung, UnberuehrteBloeckeWerdenGelesen) {
  struct Halb : Erkenner {
    int blockweise = 0;
    static Erkennung woerterIn(const std::vector<Bereich>& bloecke, const std::string& name) {
      Erkennung e;
      int zeile = 0;
      for (const Bereich& b : bloecke) {
        for (int y = b.y + 12; y + 20 < b.y + b.h; y += 29) {
          e.woerter.push_back({name + std::to_string(zeile), {b.x + 10, y, b.w - 20, 20}, 0.96, true, zeile});
          e.zeilen.push_back({b.x + 10, y, b.w - 20, 20});
          ++zeile;
        }
      }
      for (const Wort& w : e.woerter) e.text += w.text + "\n";
      e.sicherheit = 0.96;
      return e;
    }
    Erkennung erkennen(Pix*, int) override { return {}; }
    Erkennung erkennenAls(Pix* bild, int, const Lesart&) override {
      std::vector<Bereich> teil;
      for (const Bereich& b : textbloecke(bild))
        if (b.x < 800 || b.y > 300) teil.push_back(b);
      return woerterIn(teil, "erkannt");
    }
    Erkennung bloeckeErkennen(Pix*, int, const std::vector<Bereich>& bloecke, const Lesart& art) override {
      ++blockweise;
      EXPECT_GT(art.sekunden, 0.0);
      return woerterIn(bloecke, "block");
    }
  } halb;
  Erkennung e = vorbereitetErkennen(zweiSpaltenUndZeile(), 300, halb);
  EXPECT_EQ(halb.blockweise, 1);
  const size_t links = e.text.find("erkannt0"), rechts = e.text.find("block0"), unten = e.text.rfind("erkannt");
  ASSERT_NE(rechts, std::string::npos) << e.text;
  EXPECT_LT(links, rechts);
  EXPECT_LT(rechts, unten) << e.text;
}

// A paragraph of eight lines read well, its first line at `oben`, as lines 0 to 7 of `e`.
void absatzGelesen(Erkennung& e, int oben) {
  for (int z = 0; z < 8; ++z)
    for (int i = 0; i < 5; ++i) e.woerter.push_back({"Wasser", {100 + 120 * i, oben + 35 * z, 100, 20}, 0.96, true, z});
}

// A row the page's reading gave as a few words it doubts: it is read again as a block, with one
// threshold, only where a rule runs through it, and the new reading replaces it only where it is
// read with confidence.
TEST(Lesung, ZeileUeberEinerLinieWirdNeuGelesen) {
  struct Fall {
    bool linie;
    double neuSicher;
    bool ersetzt;
  };
  for (const Fall f : {Fall{true, 0.9, true}, Fall{false, 0.9, false}, Fall{true, 0.5, false}}) {
    struct Linien : Erkenner {
      double neuSicher = 0;
      int neuGelesen = 0;
      Erkennung erkennen(Pix*, int) override { return {}; }
      Erkennung erkennenAls(Pix*, int, const Lesart&) override {
        Erkennung e;
        // A paragraph read well, then the row under it, read with doubt (the rule below taken in).
        absatzGelesen(e, 100);
        e.woerter.push_back({"2em", {100, 400, 80, 32}, 0.25, false, 8});
        e.woerter.push_back({"iH", {300, 400, 360, 32}, 0.25, false, 8});
        for (int z = 0; z <= 8; ++z) e.zeilen.push_back({100, 100 + 35 * z, 580, z < 8 ? 20 : 32});
        e.sicherheit = 0.9;
        return e;
      }
      Erkennung bloeckeErkennen(Pix*, int, const std::vector<Bereich>& bloecke, const Lesart& art) override {
        if (art.oertlich) return {};
        ++neuGelesen;
        EXPECT_GT(art.sekunden, 0.0);
        EXPECT_EQ(bloecke.size(), 1u);
        Erkennung e;
        e.woerter = {{"Licht", {100, 405, 90, 20}, neuSicher, true, 0},
                     {"und", {200, 405, 60, 20}, neuSicher, true, 0},
                     {"Luft", {270, 405, 80, 20}, neuSicher, true, 0}};
        return e;
      }
    } erkenner;
    erkenner.neuSicher = f.neuSicher;
    PixPtr bild(pixCreate(1000, 700, 8));
    pixSetAll(bild.get());
    // The rule under the row, two pixels thick and soft at its edges.
    auto grau = [&](int y, int h, int wert) {
      Box* box = boxCreate(90, y, 600, h);
      pixSetInRectArbitrary(bild.get(), box, wert);
      boxDestroy(&box);
    };
    if (f.linie) {
      grau(428, 2, 60);
      grau(430, 1, 180);
    }
    const Erkennung e = vorbereitetErkennen(std::move(bild), 300, erkenner);
    EXPECT_EQ(erkenner.neuGelesen, f.linie ? 1 : 0);
    EXPECT_EQ(e.text.find("Licht und Luft") != std::string::npos, f.ersetzt) << e.text;
    if (f.ersetzt) EXPECT_EQ(e.text.find("2em"), std::string::npos) << e.text;
  }
}

// A table with a rule under each row, whose rows the first reading lost altogether: only its
// header was read. The table's place is read again, the rules drawn white, and its rows replace
// what was read there. Where the rows were read, or where the rules are too far apart for a table's
// rows, nothing is read again.
TEST(Lesung, TabelleMitVerlorenenZeilenWirdNeuGelesen) {
  struct Fall {
    bool zeilenGelesen;
    int abstand;  // between the rules
    bool neuGelesen;
    bool tinte = false;  // ink in the rows' cells: their first cells, and cells beside them
  };
  // Rows read in part: their first cells read, the cells beside them not (more of their ink lies
  // outside the words read than in them).
  for (const Fall f : {Fall{false, 40, true}, Fall{true, 40, false}, Fall{false, 120, false}, Fall{true, 40, true, true}}) {
    struct Tabelle : Erkenner {
      bool zeilenGelesen = false;
      int abstand = 0;
      int neuGelesen = 0;
      Erkennung erkennen(Pix*, int) override { return {}; }
      Erkennung erkennenAls(Pix*, int, const Lesart&) override {
        Erkennung e;
        absatzGelesen(e, 60);
        // The header over the first rule (at 400), and the rows under it when they were read.
        e.woerter.push_back({"Tag", {100, 372, 60, 20}, 0.95, true, 8});
        e.woerter.push_back({"Temperatur", {300, 372, 200, 20}, 0.95, true, 8});
        for (int r = 0; zeilenGelesen && r < 3; ++r)
          e.woerter.push_back({"Zeile", {100, 410 + abstand * r, 100, 20}, 0.95, true, 9 + r});
        e.sicherheit = 0.95;
        return e;
      }
      Erkennung bloeckeErkennen(Pix*, int, const std::vector<Bereich>& bloecke, const Lesart& art) override {
        if (art.oertlich) return {};
        ++neuGelesen;
        EXPECT_EQ(bloecke.size(), 1u);
        Erkennung e;
        e.woerter = {{"Tag", {100, 372, 60, 20}, 0.95, true, 0}, {"Temperatur", {300, 372, 200, 20}, 0.95, true, 0}};
        const char* zeilen[] = {"Montag", "Dienstag", "Mittwoch"};
        for (int r = 0; r < 3; ++r) {
          e.woerter.push_back({zeilen[r], {100, 410 + abstand * r, 120, 20}, 0.92, true, 1 + r});
          e.woerter.push_back({"14", {300, 410 + abstand * r, 40, 20}, 0.9, false, 1 + r});
        }
        return e;
      }
    } erkenner;
    erkenner.zeilenGelesen = f.zeilenGelesen;
    erkenner.abstand = f.abstand;
    PixPtr bild(pixCreate(1000, 900, 8));
    pixSetAll(bild.get());
    for (int r = 0; r < 4; ++r) {
      Box* box = boxCreate(90, 400 + f.abstand * r, 600, 2);
      pixSetInRectArbitrary(bild.get(), box, 60);
      boxDestroy(&box);
    }
    // Letters as strokes 4 pixels wide, 10 apart: the first cell's under its word, the next cell's
    // wider.
    for (int r = 0; f.tinte && r < 3; ++r)
      for (const auto [von, bis] : {std::pair{100, 200}, std::pair{300, 420}})
        for (int x = von; x + 4 <= bis; x += 10) {
          Box* box = boxCreate(x, 412 + f.abstand * r, 4, 16);
          pixSetInRectArbitrary(bild.get(), box, 30);
          boxDestroy(&box);
        }
    const Erkennung e = vorbereitetErkennen(std::move(bild), 300, erkenner);
    EXPECT_EQ(erkenner.neuGelesen, f.neuGelesen ? 1 : 0) << f.zeilenGelesen << f.tinte;
    EXPECT_EQ(e.text.find("Montag") != std::string::npos, f.neuGelesen) << e.text;
    if (f.neuGelesen) {
      EXPECT_NE(e.text.find("Tag Temperatur\nMontag 14\nDienstag 14\nMittwoch 14"), std::string::npos) << e.text;
      EXPECT_EQ(e.text.find("Tag Temperatur\nTag"), std::string::npos) << e.text;
    }
  }
}

// A page on squared paper, turned by 3 degrees: its faint outline is not taken, and the picture is
// read as it is. A reader that then misses most of the text gets the page cut out alone, with local
// thresholds, after the whole picture with them; its reading wins. One that reads the text is not
// given the page. On a picture so large that two readings of it take the time there is, the page
// comes right after the first reading.
TEST(Lesung, BlasseSeiteAllein) {
  struct NurDieSeite : Erkenner {
    bool ganzLesen = false;
    bool zweifelnd = false;  // the page's reading has doubtful words, so it stays in doubt
    bool ganzZweifelnd = false;  // so has the whole picture's, which is read all the same
    int seiteSchmaler = 0;  // pictures narrower than this are the page alone
    bool seiteNachForm = false;  // or, when set, pictures of the page's shape (over twice as wide as high)
    std::vector<std::pair<int, bool>> lesungen;  // width, local thresholds
    Erkennung erkennen(Pix*, int) override { return {}; }
    Erkennung erkennenAls(Pix* bild, int, const Lesart& art) override {
      lesungen.push_back({pixGetWidth(bild), art.oertlich});
      const bool seite = seiteNachForm ? pixGetWidth(bild) > 2 * pixGetHeight(bild) : pixGetWidth(bild) < seiteSchmaler;
      std::istringstream text(test::dateiInhalt(fixture("deutsch.txt")));
      Erkennung e;
      int n = 0;
      for (std::string wort; text >> wort; ++n) {
        if (!seite && !ganzLesen && n == 2) break;
        const int zeile = n / 12;
        const Bereich ort{100 + 150 * (n % 12), 100 + 40 * zeile, 140, 30};
        const bool zweifel = (seite ? zweifelnd : ganzZweifelnd) && n % 8 == 0;
        e.woerter.push_back({seite || (ganzLesen && !zweifel) ? wort : "Rest", ort, zweifel ? 0.4 : 0.96, !zweifel, zeile});
        e.text += e.woerter.back().text + " ";
      }
      e.sicherheit = 0.96;
      return e;
    }
    Erkennung bloeckeErkennen(Pix*, int, const std::vector<Bereich>&, const Lesart&) override { return {}; }
  };
  const Viereck gedrehtesRechteck{{{267, 128}, {2264, 233}, {2233, 832}, {236, 727}}};
  PixPtr bild = aufKaros(gedrehtesRechteck);
  // The page alone is about 2000 pixels wide; with the squared paper the picture is 2500.
  NurDieSeite verpasst;
  verpasst.seiteSchmaler = 2300;
  Erkennung e = vorbereitetErkennen(PixPtr(pixClone(bild.get())), 300, verpasst);
  ASSERT_GE(verpasst.lesungen.size(), 3u);
  EXPECT_GE(verpasst.lesungen[1].first, 2300);
  EXPECT_TRUE(verpasst.lesungen[1].second);
  EXPECT_LT(verpasst.lesungen[2].first, 2300);
  EXPECT_TRUE(verpasst.lesungen[2].second);
  EXPECT_NE(e.text.find("Wölfe leben"), std::string::npos) << e.text;
  NurDieSeite liest;
  liest.seiteSchmaler = 2300;
  liest.ganzLesen = true;
  vorbereitetErkennen(PixPtr(pixClone(bild.get())), 300, liest);
  EXPECT_FALSE(liest.lesungen.empty());
  for (auto [breite, oertlich] : liest.lesungen) EXPECT_GE(breite, 2300);
  // Twice the size: ten megapixels, the page about 4000 pixels wide.
  PixPtr gross(pixScale(bild.get(), 2.0f, 2.0f));
  // The page's reading keeps some doubtful words: the reading in doubt would be made again with
  // local thresholds, which is how the page was read already.
  NurDieSeite grossVerpasst;
  grossVerpasst.seiteSchmaler = 4600;
  grossVerpasst.zweifelnd = true;
  e = vorbereitetErkennen(std::move(gross), 300, grossVerpasst);
  ASSERT_GE(grossVerpasst.lesungen.size(), 2u);
  EXPECT_LT(grossVerpasst.lesungen[1].first, 4600);
  EXPECT_TRUE(grossVerpasst.lesungen[1].second);
  EXPECT_NE(e.text.find("Wölfe leben"), std::string::npos) << e.text;
  // A small page in a large picture (nine megapixels, the page under two): the page comes first,
  // and the time left covers more readings of it. One that stays in doubt is not read the same way
  // again.
  Viereck weiter = gedrehtesRechteck;
  for (Punkt& p : weiter) p = {1.3 * p.x + 300, 1.3 * p.y + 700};
  NurDieSeite kleinVerpasst;
  kleinVerpasst.seiteSchmaler = 3000;
  kleinVerpasst.zweifelnd = true;
  e = vorbereitetErkennen(aufKaros(weiter, 3600, 2500), 300, kleinVerpasst);
  ASSERT_GE(kleinVerpasst.lesungen.size(), 2u);
  EXPECT_LT(kleinVerpasst.lesungen[1].first, 3000);
  EXPECT_TRUE(kleinVerpasst.lesungen[1].second);
  EXPECT_EQ(std::count(kleinVerpasst.lesungen.begin(), kleinVerpasst.lesungen.end(), kleinVerpasst.lesungen[1]), 1);
  EXPECT_NE(e.text.find("Wölfe leben"), std::string::npos) << e.text;
  // The same, far off: small type on a page of under a quarter of the picture. The whole picture's
  // reading has nearly all the text but stays in doubt; the page is read alone, at twice its size
  // (the page found is about 440 pixels wide), where the whole picture would have been.
  NurDieSeite fernZweifel;
  fernZweifel.seiteNachForm = true;
  fernZweifel.ganzLesen = true;
  fernZweifel.ganzZweifelnd = true;
  e = vorbereitetErkennen(PixPtr(pixScale(aufKaros(weiter, 3600, 2500).get(), 0.17f, 0.17f)), 300, fernZweifel);
  ASSERT_GE(fernZweifel.lesungen.size(), 3u);
  EXPECT_TRUE(std::any_of(fernZweifel.lesungen.begin(), fernZweifel.lesungen.end(),
                          [](auto l) { return l.first > 800 && l.first < 900 && l.second; }));
  EXPECT_EQ(e.text.find("Rest"), std::string::npos) << e.text;
}

TEST(Foto, SchraegeBisFuenfundzwanzigGrad) {
  PixPtr seite = seiteGrau();
  for (double grad : {-25.0, -15.0, -5.0, -1.0, 2.5, 12.0, 15.0, 22.0}) {
    PixPtr schief = gedreht(seite.get(), grad);
    EXPECT_NEAR(schraegeFinden(schief.get()), -grad, 0.2) << grad;
  }
  EXPECT_NEAR(schraegeFinden(seite.get()), 0.0, 0.1);
  // A faint print, brightened with its paper: its darkest ink is a light grey.
  PixPtr blass(pixCopy(nullptr, seite.get()));
  const int wpl = pixGetWpl(blass.get());
  for (int y = 0; y < pixGetHeight(blass.get()); ++y) {
    l_uint32* zeile = pixGetData(blass.get()) + y * wpl;
    for (int x = 0; x < pixGetWidth(blass.get()); ++x)
      SET_DATA_BYTE(zeile, x, 255 - (255 - static_cast<int>(GET_DATA_BYTE(zeile, x))) * 3 / 10);
  }
  for (double grad : {-12.0, 8.0}) {
    PixPtr schief = gedreht(blass.get(), grad);
    EXPECT_NEAR(schraegeFinden(schief.get()), -grad, 0.3) << "blass " << grad;
  }
  PixPtr leer(pixCreate(800, 600, 8));
  pixSetAll(leer.get());
  EXPECT_EQ(schraegeFinden(leer.get()), 0.0);
}

TEST(Foto, TintenSchwelleFolgtBlasserTinte) {
  // Paper at 250 with a patch of ink (2 % of the picture) at one grey: a dark print is cut at 160,
  // a faint one halfway between its ink and the paper, and the threshold moves there step by step
  // as the ink grows lighter, with no jump where it starts to move.
  auto schwelle = [](int tinte) {
    PixPtr p(pixCreate(200, 100, 8));
    pixSetAllArbitrary(p.get(), 250);
    Box* b = boxCreate(40, 40, 20, 20);
    pixSetInRectArbitrary(p.get(), b, static_cast<l_uint32>(tinte));
    boxDestroy(&b);
    return tintenSchwelle(p.get());
  };
  struct Fall { int tinte, schwelle; };
  for (const Fall& f : std::vector<Fall>{{30, 160}, {119, 160}, {140, 178}, {170, 210}, {200, 225}})
    EXPECT_EQ(schwelle(f.tinte), f.schwelle) << f.tinte;
  for (int tinte = 100; tinte < 200; ++tinte) EXPECT_LE(std::abs(schwelle(tinte + 1) - schwelle(tinte)), 2) << tinte;
}

TEST(Foto, LichtWirdGleichmaessig) {
  PixPtr seite = seiteGrau();
  const int w = pixGetWidth(seite.get()), h = pixGetHeight(seite.get());
  // Light falling off from full on the left to 35 % on the right.
  PixPtr dunkler(pixCopy(nullptr, seite.get()));
  lichtFaelltNachRechtsAb(dunkler.get(), 0.65);
  bool gleich = false;
  ASSERT_TRUE(lichtAusgleichen(seite.get(), &gleich));
  EXPECT_TRUE(gleich);
  PixPtr hell = lichtAusgleichen(dunkler.get(), &gleich);
  ASSERT_TRUE(hell);
  EXPECT_FALSE(gleich);
  // Paper on both sides is white again; the text on the dark side is still dark.
  EXPECT_GE(rangWert(hell.get(), 20, 0, 200, 30, 0.5), 250);
  EXPECT_GE(rangWert(hell.get(), w - 220, h - 30, 200, 30, 0.5), 250);
  EXPECT_LE(rangWert(hell.get(), w - 600, 60, 500, 300, 0.05), 80);
}

TEST(Foto, AufgehellteDunkleSeiteIstKoernig) {
  // Cut from two photos of the school-book corpus: a dim one, and a well-lit one of as much noise.
  auto hellVon = [](const char* name) {
    Bild b = bildLaden(test::dateiInhalt(fixture(name)));
    return lichtAusgleichen(b.pix.get());
  };
  PixPtr daemmrig = hellVon("foto-daemmrig-ausschnitt.png");
  PixPtr gut = hellVon("foto-hell-ausschnitt.png");
  PixPtr sauber = lichtAusgleichen(seiteGrau().get());
  ASSERT_TRUE(daemmrig && gut && sauber);
  EXPECT_TRUE(koernig(daemmrig.get()));
  EXPECT_FALSE(koernig(gut.get()));
  EXPECT_FALSE(koernig(sauber.get()));
  // The smoothing takes out most of the grain.
  PixPtr ruhig = weichgezeichnet(daemmrig.get());
  ASSERT_TRUE(ruhig);
  EXPECT_LT(rauschenSchaetzen(ruhig.get()), 0.5 * rauschenSchaetzen(daemmrig.get()));
}

TEST(Foto, SchleierEinesBlitzesWirdAbgezogen) {
  PixPtr seite = seiteGrau();
  const int w = pixGetWidth(seite.get()), h = pixGetHeight(seite.get());
  // Photographed paper is grey; a flash's spot on the right half lays a veil of white over it that
  // lifts the ink there to pale grey.
  PixPtr foto(pixCopy(nullptr, seite.get()));
  const double mx = 0.75 * w, my = 0.5 * h, r = 0.22 * w;
  for (int y = 0; y < h; ++y) {
    l_uint32* z = pixGetData(foto.get()) + y * pixGetWpl(foto.get());
    for (int x = 0; x < w; ++x) {
      const double schleier = 0.75 * std::exp(-((x - mx) * (x - mx) + (y - my) * (y - my)) / (2 * r * r));
      const double wert = 0.8 * GET_DATA_BYTE(z, x);
      SET_DATA_BYTE(z, x, static_cast<int>(wert * (1 - schleier) + 255 * schleier + 0.5));
    }
  }
  const int inkUnterDemSchleier = rangWert(foto.get(), static_cast<int>(mx) - 150, 60, 300, 300, 0.05);
  ASSERT_GE(inkUnterDemSchleier, 150);
  PixPtr hell = lichtAusgleichen(foto.get());
  ASSERT_TRUE(hell);
  // Under the spot the ink is about as dark as beside it, and the paper white.
  const int tinteNeben = rangWert(hell.get(), 100, 60, 300, 300, 0.05);
  const int tinteUnter = rangWert(hell.get(), static_cast<int>(mx) - 150, 60, 300, 300, 0.05);
  EXPECT_LE(tinteUnter, tinteNeben + 40);
  EXPECT_GE(rangWert(hell.get(), static_cast<int>(mx) - 150, 60, 300, 300, 0.5), 250);
}

TEST(Foto, SchleierUeberZeilenFuerSichWirdAbgezogen) {
  // Cut from a flash photo of the school-book corpus: the spot lies over the end of a box of one
  // line and of a box's line with white around it. Under it the ink is pale grey (about 215 on
  // paper of 250).
  Bild b = bildLaden(test::dateiInhalt(fixture("foto-blitz-ausschnitt.jpg")));
  ASSERT_TRUE(b.pix);
  PixPtr hell = lichtAusgleichen(b.pix.get());
  ASSERT_TRUE(hell);
  // "tragen und das" in the first box, "Reihenfolge von Trennverfahren" in the second: dark ink,
  // not washed to white with the paper; the paper around them still white.
  EXPECT_LE(rangWert(hell.get(), 690, 250, 180, 40, 0.05), 180);
  EXPECT_LE(rangWert(hell.get(), 600, 392, 300, 36, 0.05), 120);
  EXPECT_GE(rangWert(hell.get(), 690, 250, 180, 40, 0.5), 250);
  // The words beside the spot are as they were: dark.
  EXPECT_LE(rangWert(hell.get(), 200, 240, 130, 40, 0.05), 100);
}

TEST(Foto, SaubereSeitenBleibenWieSie) {
  PixPtr seite = seiteGrau();
  EXPECT_FALSE(fuerErkennung(seite.get(), 300).pix);
  PdfDokument doc(fixture("seite.pdf"));
  Darstellung pdf = pdfSeite(*doc.seite(0));
  ASSERT_TRUE(pdf.pix);
  EXPECT_FALSE(fuerErkennung(pdf.pix.get(), pdf.dpi).pix);
  // Turned by 2.5 degrees, the same page is prepared: level again.
  PixPtr schief = gedreht(seite.get(), 2.5);
  Vorbereitet v = fuerErkennung(schief.get(), 300);
  ASSERT_TRUE(v.pix);
  EXPECT_EQ(v.dpi, 300);
  EXPECT_NEAR(schraegeFinden(v.pix.get()), 0.0, 0.1);
}

TEST(Foto, GruendlichKleineSchriftVergroessertUndBinaer) {
  // The typeset page at a third of its size, turned by 3 degrees, with noise.
  PixPtr seite = seiteGrau();
  PixPtr klein(pixScaleAreaMap(seite.get(), 0.35f, 0.35f));
  PixPtr schief = gedreht(klein.get(), 3.0);
  PixPtr laut(pixAddGaussianNoise(schief.get(), 20.0f));
  Vorbereitet v = fuerErkennung(laut.get(), 100, true);
  ASSERT_TRUE(v.pix);
  // Scaled up towards a readable size, the resolution with it, and level.
  const double faktor = static_cast<double>(pixGetWidth(v.pix.get())) / pixGetWidth(laut.get());
  EXPECT_GT(faktor, 1.5);
  EXPECT_NEAR(v.dpi, 100 * faktor, 100 * faktor * 0.05);
  EXPECT_NEAR(schraegeFinden(v.pix.get()), 0.0, 0.2);
  // Black and white only, and no noise left on the paper below the text.
  PixPtr grau(pixConvertTo8(v.pix.get(), 0));
  Numa* hist = pixGetGrayHistogram(grau.get(), 1);
  l_float32 mitte = 0;
  for (int i = 1; i < 255; ++i) {
    l_float32 n = 0;
    numaGetFValue(hist, i, &n);
    mitte += n;
  }
  numaDestroy(&hist);
  EXPECT_EQ(mitte, 0.0f);
  const int w = pixGetWidth(v.pix.get()), h = pixGetHeight(v.pix.get());
  Box* unten = boxCreate(w / 4, h - 90, w / 2, 50);
  PixPtr leer(pixClipRectangle(v.pix.get(), unten, nullptr));
  boxDestroy(&unten);
  PixPtr schwarz(pixThresholdToBinary(leer.get(), 128));
  l_int32 punkte = -1;
  pixCountPixels(schwarz.get(), &punkte, nullptr);
  EXPECT_EQ(punkte, 0);
}

// The photos of the fixture script, through the program as the application runs it.
struct FotoFall {
  const char* name;
  double hoechstens;  // character error rate
};

void PrintTo(const FotoFall& f, std::ostream* aus) { *aus << f.name; }

class FotoErkennung : public testing::TestWithParam<FotoFall> {};

TEST_P(FotoErkennung, FehlerrateUndVorschauWieAufgenommen) {
  const FotoFall& f = GetParam();
  test::TempOrdner t;
  test::Lauf l = test::mwOcr({fixture(f.name), t.pfad("v.jpg")});
  ASSERT_EQ(l.status, 0) << l.err;
  nlohmann::json j = nlohmann::json::parse(l.aus);
  const double cer = test::zeichenFehlerrate(test::dateiInhalt(fixture("deutsch.txt")), j["text"].get<std::string>());
  RecordProperty("Fehlerrate", std::to_string(cer));
  std::printf("%s: Zeichenfehlerrate %.4f\n", f.name, cer);
  EXPECT_LE(cer, f.hoechstens) << j["text"];
  // The preview is the photo as taken, only smaller.
  auto [w, h] = test::bildGroesse(fixture(f.name));
  Groesse g = std::max(w, h) > 1568 ? zielGroesse(w, h, 1568) : Groesse{w, h};
  EXPECT_EQ(test::bildGroesse(t.pfad("v.jpg")), std::make_pair(g.breite, g.hoehe));
}

INSTANTIATE_TEST_SUITE_P(Fotos, FotoErkennung,
                         testing::Values(FotoFall{"foto-1.jpg", 0.03}, FotoFall{"foto-2,5.jpg", 0.03},
                                         FotoFall{"foto-5.jpg", 0.03}, FotoFall{"foto-12.jpg", 0.03},
                                         FotoFall{"foto-1-schraeg.jpg", 0.03}, FotoFall{"foto-2,5-schraeg.jpg", 0.03},
                                         FotoFall{"foto-5-schraeg.jpg", 0.03}, FotoFall{"foto-12-schraeg.jpg", 0.03},
                                         FotoFall{"foto-dunkel.jpg", 0.10}),
                         [](const testing::TestParamInfo<FotoFall>& i) {
                           std::string n;
                           for (char c : std::string(i.param.name))
                             if (std::isalnum(static_cast<unsigned char>(c))) n += c;
                           return n;
                         });

}  // namespace
}  // namespace ocr
