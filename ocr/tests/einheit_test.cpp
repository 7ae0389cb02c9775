// Pure rules: target sizes, line and page aggregation, JSON shape, path choice, character
// counting, EXIF orientation, the allocator's tunables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "ablauf.hpp"
#include "bewertung.hpp"
#include "bild.hpp"
#include "exif.hpp"
#include "fehler.hpp"
#include "foto.hpp"
#include "groesse.hpp"
#include "hilfe.hpp"
#include "lesung.hpp"
#include "speicher.hpp"
#include "woerterbuch.hpp"
#include "zeichen.hpp"

namespace ocr {
namespace {

TEST(Groesse, LaengereSeiteWirdGenauZiel) {
  struct Fall { int b, h, ziel; Groesse erwartet; };
  for (const Fall& f : std::vector<Fall>{
           {6000, 4000, 1568, {1568, 1045}},
           {4000, 6000, 1568, {1045, 1568}},
           {2121, 580, 1568, {1568, 428}},
           {6000, 4000, 4000, {4000, 2666}},
           {10000, 1, 1568, {1568, 1}},
           {3000, 3000, 1568, {1568, 1568}},
       }) {
    EXPECT_EQ(zielGroesse(f.b, f.h, f.ziel), f.erwartet) << f.b << "x" << f.h;
  }
  // Sizes where factor times size would come out one pixel short.
  for (int laenger = 1569; laenger <= 20000; ++laenger) {
    ASSERT_EQ(zielGroesse(laenger, laenger / 3, 1568).breite, 1568) << laenger;
    ASSERT_EQ(zielGroesse(laenger / 3, laenger, 1568).hoehe, 1568) << laenger;
  }
}

TEST(Groesse, PdfPunkte) {
  EXPECT_EQ(zielGroesse(595.28, 841.89, 2400), (Groesse{1696, 2400}));
  EXPECT_EQ(zielGroesse(841.89, 595.28, 2400), (Groesse{2400, 1696}));
  EXPECT_EQ(zielGroesse(400.0, 300.0, 2400), (Groesse{2400, 1800}));
  EXPECT_EQ(zielGroesse(0.0, 300.0, 2400), (Groesse{}));
  EXPECT_EQ(zielGroesse(std::nan(""), 300.0, 2400), (Groesse{}));
  EXPECT_EQ(zielGroesse(std::numeric_limits<double>::infinity(), 300.0, 2400), (Groesse{}));
}

TEST(Zeilen, LinienOhneTextZaehlenNurImTeiler) {
  Erkennung e = zeilenZusammenfassen({{"erste", 0.9}, {std::nullopt, 0.7}, {"dritte", 0.6}});
  EXPECT_EQ(e.text, "erste\ndritte");
  EXPECT_DOUBLE_EQ(e.sicherheit, 0.5);

  // Only lines that show text keep their place: not a missing text, not a line of blanks.
  Erkennung orte = zeilenZusammenfassen({{"Wort", 0.9, Bereich{1, 2, 3, 4}},
                                          {std::nullopt, 0.5, Bereich{5, 6, 7, 8}},
                                          {"  \t ", 0.9, Bereich{0, 0, 100, 100}},
                                          {"ä.", 0.9, Bereich{9, 10, 11, 12}},
                                          {"kein Ort", 0.9, std::nullopt}});
  ASSERT_EQ(orte.zeilen.size(), 2u);
  EXPECT_EQ(orte.zeilen[0].x, 1);
  EXPECT_EQ(orte.zeilen[1].x, 9);

  Erkennung leer = zeilenZusammenfassen({});
  EXPECT_EQ(leer.text, "");
  EXPECT_EQ(leer.sicherheit, 0.0);
}

TEST(ErgebnisJson, FormDerAusgabe) {
  auto text = [](const Ergebnis& e) { return ergebnisJson(e).dump(); };
  EXPECT_EQ(text({}), R"({"seiten":0,"sicherheit":0,"text":""})");
  EXPECT_EQ(text({{""}, {0.0}, 1}), R"({"seiten":1,"sicherheit":0.0,"text":""})");
  EXPECT_EQ(text({{"a", "b"}, {1.0, 1.0}, 45}), R"({"seiten":45,"sicherheit":1.0,"text":"a\n\nb"})");

  nlohmann::json j = ergebnisJson({{"Textebene", "erkannt"}, {1.0, 0.8}, 2});
  EXPECT_TRUE(j["sicherheit"].is_number_float());
  EXPECT_DOUBLE_EQ(j["sicherheit"].get<double>(), 0.9);
  EXPECT_EQ(j["text"], "Textebene\n\nerkannt");
}

TEST(Pfadwahl, NurDieEndungPdfInJederSchreibweise) {
  for (const char* pdf : {"a.pdf", "a.PDF", "a.PdF", "/ordner.x/seite.pdf", "rel/b.pDf"})
    EXPECT_TRUE(istPdf(pdf)) << pdf;
  for (const char* bild : {"a.pdf.jpg", "a", "pdf", "a.pdfx", "ordner.pdf/bild", "a.jpg"})
    EXPECT_FALSE(istPdf(bild)) << bild;
}

TEST(Ablauf, ZuWenigeArgumenteSindDerAufruffehler) {
  struct Nie : Erkenner {
    Erkennung erkennen(Pix*, int) override { ADD_FAILURE(); return {}; }
  } nie;
  for (const auto& args : std::vector<std::vector<std::string>>{{"mw-ocr"}, {"mw-ocr", "x.png"}}) {
    try {
      ausfuehren(args, nie);
      ADD_FAILURE() << "kein Fehlschlag";
    } catch (const Fehlschlag& f) {
      EXPECT_EQ(f.what(), std::string(kAufruf));
    }
  }
}

TEST(Ablauf, UngueltigesUtf8WirdErsetzt) {
  struct Kaputt : Erkenner {
    Erkennung erkennen(Pix*, int) override { return {"a\xff" "b", 0.5}; }
  } kaputt;
  test::TempOrdner t;
  std::string json = ausfuehren({"mw-ocr", test::fixture("leer.png"), t.pfad("v.jpg")}, kaputt);
  EXPECT_EQ(json, "{\"seiten\":1,\"sicherheit\":0.5,\"text\":\"a\xef\xbf\xbd" "b\"}");
}

TEST(Lesung, EineFastLeereLesungWirdTrotzSicherheitBezweifelt) {
  // The first reading is a lone space, read with certainty; the others find the text. Each reading
  // gets the processor time its picture's size gives, and all together no more than the page's.
  struct Leer : Erkenner {
    std::vector<double> fristen;
    Erkennung erkennen(Pix*, int) override { ADD_FAILURE() << "ohne Frist gelesen"; return {}; }
    Erkennung erkennenAls(Pix* bild, int, const Lesart& art) override {
      fristen.push_back(art.sekunden);
      EXPECT_DOUBLE_EQ(art.sekunden, leseFrist(int64_t{pixGetWidth(bild)} * pixGetHeight(bild)));
      if (fristen.size() == 1) return {" ", 0.99};
      return {"Ein ganzer Absatz mit vielen Buchstaben", 0.8};
    }
    Erkennung bloeckeErkennen(Pix*, int, const std::vector<Bereich>&, const Lesart&) override { return {}; }
  } leer;
  Bild b = bildLaden(test::dateiInhalt(test::fixture("foto-12-schraeg.jpg")));
  const int64_t pixel = int64_t{pixGetWidth(b.pix.get())} * pixGetHeight(b.pix.get());
  Erkennung e = vorbereitetErkennen(std::move(b.pix), b.dpi, leer);
  ASSERT_GE(leer.fristen.size(), 2u);
  EXPECT_EQ(e.text, "Ein ganzer Absatz mit vielen Buchstaben");
  double summe = 0;
  for (double f : leer.fristen) summe += f;
  EXPECT_LE(summe, seitenBudget(pixel));
}

TEST(Lesung, OffeneBloeckeBekommenDieZeitIhrerFlaeche) {
  // The page's reading, as many letters as the page holds marks, lies in a corner, and leaves the
  // text blocks untouched. They are read alone afterwards, in the time their own area needs, not the
  // whole picture's; what they give joins the text unless it is short listed words read with little
  // confidence, as noise gives. (With fewer letters the reading would be in doubt, and the readings
  // for doubt would take the time first.)
  struct EckWoerter : Erkenner {
    double sicherheit = 0;
    std::vector<std::pair<double, int64_t>> bloeckeGelesen;  // seconds given, blocks' area
    Erkennung erkennen(Pix*, int) override { return {}; }
    Erkennung erkennenAls(Pix* bild, int, const Lesart&) override {
      int marken = 0;
      textbloecke(bild, &marken);
      Erkennung e{"", 0.96};
      for (int i = 0; i < marken / 10 + 2; ++i)
        e.woerter.push_back({"Buchstabenreihe", {0, 0, 30, 10}, 0.96, true, 0});
      e.zeilen.push_back({0, 0, 30, 10});
      return e;
    }
    Erkennung bloeckeErkennen(Pix*, int, const std::vector<Bereich>& bloecke, const Lesart& art) override {
      int64_t flaeche = 0;
      for (const Bereich& b : bloecke) flaeche += int64_t{b.w} * b.h;
      bloeckeGelesen.emplace_back(art.sekunden, flaeche);
      Erkennung e;
      const Bereich& b = bloecke.front();
      for (const char* t : {"in", "re", "He"})
        e.woerter.push_back({t, {b.x + 30 * static_cast<int>(e.woerter.size()), b.y, 20, b.h}, sicherheit, true, 0});
      return e;
    }
  };
  for (const auto& [sicherheit, dabei] : std::vector<std::pair<double, bool>>{{0.25, false}, {0.95, true}}) {
    EckWoerter leser;
    leser.sicherheit = sicherheit;
    Bild b = bildLaden(test::dateiInhalt(test::fixture("foto-12.jpg")));
    const Erkennung e = vorbereitetErkennen(std::move(b.pix), b.dpi, leser);
    ASSERT_FALSE(leser.bloeckeGelesen.empty());
    const auto [sekunden, flaeche] = leser.bloeckeGelesen.back();
    ASSERT_GT(flaeche, 0);
    EXPECT_DOUBLE_EQ(sekunden, leseFrist(flaeche));
    EXPECT_EQ(e.text.find("in re He") != std::string::npos, dabei) << sicherheit << ": " << e.text;
  }
}

TEST(Lesung, VerpassterTextWirdBlockweiseInDerZeitSeinerFlaecheGelesen) {
  // The page's readings find one word where the text blocks hold far more marks: the blocks are
  // read one by one on a smoothed copy, in the time their own area needs. Charged the whole
  // picture, that reading did not fit after a first reading of a large turned picture.
  struct Verpasst : Erkenner {
    std::vector<std::tuple<double, int64_t, int64_t>> bloeckeGelesen;  // seconds, blocks' area, picture
    Erkennung erkennen(Pix*, int) override { return {}; }
    Erkennung erkennenAls(Pix*, int, const Lesart&) override {
      Erkennung e{"Wasser", 0.96};
      e.woerter.push_back({"Wasser", {0, 0, 30, 10}, 0.96, true, 0});
      e.zeilen.push_back({0, 0, 30, 10});
      return e;
    }
    Erkennung bloeckeErkennen(Pix* bild, int, const std::vector<Bereich>& bloecke, const Lesart& art) override {
      int64_t flaeche = 0;
      for (const Bereich& b : bloecke) flaeche += int64_t{b.w} * b.h;
      if (art.oertlich)
        bloeckeGelesen.emplace_back(art.sekunden, flaeche, int64_t{pixGetWidth(bild)} * pixGetHeight(bild));
      Erkennung e;
      int zeile = 0;
      for (const Bereich& b : bloecke) {
        for (int i = 0; i < 4; ++i)
          e.woerter.push_back({"Sonne", {b.x + 60 * i, b.y, 50, std::min(b.h, 20)}, 0.96, true, zeile});
        ++zeile;
      }
      return e;
    }
  } leser;
  Bild b = bildLaden(test::dateiInhalt(test::fixture("foto-12.jpg")));
  const Erkennung e = vorbereitetErkennen(std::move(b.pix), b.dpi, leser);
  ASSERT_FALSE(leser.bloeckeGelesen.empty());
  const auto [sekunden, flaeche, bild] = leser.bloeckeGelesen.front();
  ASSERT_GT(flaeche, 0);
  ASSERT_LT(flaeche, bild);
  EXPECT_DOUBLE_EQ(sekunden, leseFrist(flaeche));
  EXPECT_NE(e.text.find("Sonne Sonne"), std::string::npos) << e.text;
}

TEST(Lesung, DasFotoWieAufgenommenMitDerAufloesungSeinerDatei) {
  // Every reading is doubtful, so the photo is also read as it was taken: at the resolution the
  // picture states, and where it states none (or none credible), at none, so that the engine
  // estimates it from the text as it does for the plain program.
  struct Zweifler : Erkenner {
    std::vector<std::tuple<int, int, int>> gelesen;  // width, height, resolution
    Erkennung erkennen(Pix*, int) override { return {}; }
    Erkennung erkennenAls(Pix* bild, int dpi, const Lesart&) override {
      gelesen.emplace_back(pixGetWidth(bild), pixGetHeight(bild), dpi);
      Erkennung e{"xq zv", 0.3};
      e.woerter.push_back({"xq", {10, 10, 30, 20}, 0.3, false, 0});
      e.woerter.push_back({"zv", {50, 10, 30, 20}, 0.3, false, 0});
      return e;
    }
    Erkennung bloeckeErkennen(Pix*, int, const std::vector<Bereich>&, const Lesart&) override { return {}; }
  };
  struct Fall { int angegeben, gelesen; };
  for (const Fall& f : std::vector<Fall>{{0, 70}, {72, 72}, {300, 300}, {5000, 70}}) {
    Zweifler leser;
    Bild b = bildLaden(test::dateiInhalt(test::fixture("foto-12-schraeg.jpg")));
    pixSetXRes(b.pix.get(), f.angegeben);
    pixSetYRes(b.pix.get(), f.angegeben);
    const int breite = pixGetWidth(b.pix.get()), hoehe = pixGetHeight(b.pix.get());
    vorbereitetErkennen(std::move(b.pix), b.dpi, leser);
    const auto wieAufgenommen = std::find_if(leser.gelesen.begin(), leser.gelesen.end(), [&](const auto& g) {
      return std::get<0>(g) == breite && std::get<1>(g) == hoehe;
    });
    ASSERT_NE(wieAufgenommen, leser.gelesen.end()) << f.angegeben;
    EXPECT_EQ(std::get<2>(*wieAufgenommen), f.gelesen) << f.angegeben;
    EXPECT_EQ(std::count_if(leser.gelesen.begin(), leser.gelesen.end(),
                            [&](const auto& g) { return std::get<0>(g) == breite && std::get<1>(g) == hoehe; }),
              1)
        << f.angegeben;
  }
}

TEST(Lesung, DasFotoWieAufgenommenNurDeutlichBesser) {
  // Every reading is in doubt (a few doubtful words among fifty known ones), so the photo is read
  // as it was taken too. Its reading, with a word more, replaces that of the levelled picture of a
  // tilted photo only where the word is worth more than a hundredth of it: about as good, its lines
  // as tilted as on the photo may stand out of order. A photo taken nearly level (a degree) has no
  // such lines.
  struct Gleich : Erkenner {
    int breite = 0, hoehe = 0;
    std::string mehr;
    Erkennung erkennen(Pix*, int) override { return {}; }
    Erkennung erkennenAls(Pix* bild, int, const Lesart&) override {
      Erkennung e;
      for (int i = 0; i < 53; ++i) {
        const bool zweifel = i >= 50;
        e.woerter.push_back({zweifel ? "xqz" : "Haus", {10 + 40 * (i % 10), 10 + 30 * (i / 10), 30, 20},
                             zweifel ? 0.3 : 0.95, !zweifel, i / 10});
      }
      if (pixGetWidth(bild) == breite && pixGetHeight(bild) == hoehe)
        e.woerter.push_back({mehr, {10, 200, 30 * static_cast<int>(mehr.size()), 20}, 0.95, true, 6});
      for (const Wort& w : e.woerter) e.text += w.text + " ";
      e.sicherheit = 0.9;
      return e;
    }
    Erkennung bloeckeErkennen(Pix*, int, const std::vector<Bereich>&, const Lesart&) override { return {}; }
  };
  struct Fall { const char* foto; std::string mehr; bool genommen; };
  for (const Fall& f : std::vector<Fall>{{"foto-12-schraeg.jpg", "Q", false},
                                         {"foto-12-schraeg.jpg", "Gartenzaun", true},
                                         {"foto-1.jpg", "Q", true}}) {
    Gleich leser;
    leser.mehr = f.mehr;
    Bild b = bildLaden(test::dateiInhalt(test::fixture(f.foto)));
    leser.breite = pixGetWidth(b.pix.get());
    leser.hoehe = pixGetHeight(b.pix.get());
    const Erkennung e = vorbereitetErkennen(std::move(b.pix), b.dpi, leser);
    EXPECT_EQ(e.text.find(f.mehr) != std::string::npos, f.genommen) << f.foto << " " << f.mehr << ": " << e.text;
  }
}

TEST(Lesung, EineZeileDerVerlorenenLesungWirdErgaenzt) {
  // Read with one threshold, the picture gives a line of "Gartenzaun" and a doubtful one; read with
  // local thresholds, it gives more, but without that line: the engine's layout lost it there. The
  // reading kept is the second, with the line the first found where it read nothing. The doubtful
  // line is too short to be added, and what both read is not read twice.
  struct Zwei : Erkenner {
    Erkennung erkennen(Pix*, int) override { return {}; }
    Erkennung erkennenAls(Pix*, int, const Lesart& art) override {
      Erkennung e;
      for (int i = 0; i < 10; ++i) e.woerter.push_back({"Haus", {10 + 60 * i, 10, 50, 20}, 0.95, true, 0});
      if (art.oertlich) {
        for (int i = 0; i < 10; ++i) e.woerter.push_back({"Baum", {10 + 60 * i, 160, 50, 20}, 0.95, true, 3});
      } else {
        e.woerter.push_back({"Gartenzaun", {10, 60, 150, 20}, 0.95, true, 1});
        e.woerter.push_back({"Gartenzaun", {170, 60, 150, 20}, 0.95, true, 1});
        e.woerter.push_back({"xqz", {10, 110, 40, 20}, 0.3, false, 2});
      }
      for (const Wort& w : e.woerter) e.text += w.text + " ";
      e.sicherheit = 0.9;
      return e;
    }
    Erkennung bloeckeErkennen(Pix*, int, const std::vector<Bereich>&, const Lesart&) override { return {}; }
  } leser;
  Bild b = bildLaden(test::dateiInhalt(test::fixture("foto-12.jpg")));
  const Erkennung e = vorbereitetErkennen(std::move(b.pix), b.dpi, leser);
  EXPECT_NE(e.text.find("Baum"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("Gartenzaun Gartenzaun"), std::string::npos) << e.text;
  EXPECT_EQ(e.text.find("xqz"), std::string::npos) << e.text;
  size_t haeuser = 0;
  for (size_t p = e.text.find("Haus"); p != std::string::npos; p = e.text.find("Haus", p + 1)) ++haeuser;
  EXPECT_EQ(haeuser, 10u) << e.text;
}

TEST(Lesung, EinFotoOhneAngegebeneAufloesungMitDerAufloesungSeinerSchrift) {
  // The prepared photo is read first. Where its file states a resolution, at that one; where it
  // states none, at the one its text gives: half as much for the photo taken at half the size,
  // whose letters are half as high, not a scan's 300 dpi for both.
  struct Merker : Erkenner {
    std::vector<int> dpi;
    Erkennung erkennen(Pix*, int) override { return {}; }
    Erkennung erkennenAls(Pix*, int d, const Lesart&) override {
      dpi.push_back(d);
      return {};
    }
    Erkennung bloeckeErkennen(Pix*, int, const std::vector<Bereich>&, const Lesart&) override { return {}; }
  };
  auto erste = [](int angegeben, float massstab) {
    Merker leser;
    Bild b = bildLaden(test::dateiInhalt(test::fixture("foto-12-schraeg.jpg")));
    PixPtr pix(massstab == 1.0f ? pixClone(b.pix.get()) : pixScaleAreaMap(b.pix.get(), massstab, massstab));
    pixSetXRes(pix.get(), angegeben);
    pixSetYRes(pix.get(), angegeben);
    vorbereitetErkennen(std::move(pix), angegeben == 0 ? b.dpi : angegeben, leser);
    return leser.dpi.empty() ? -1 : leser.dpi.front();
  };
  EXPECT_EQ(erste(72, 1.0f), 72);
  EXPECT_EQ(erste(300, 1.0f), 300);
  const int ganz = erste(0, 1.0f), halb = erste(0, 0.5f);
  EXPECT_GE(halb, 70);
  EXPECT_NEAR(static_cast<double>(ganz) / halb, 2.0, 0.4) << ganz << " " << halb;
}

TEST(Lesung, KleineSchriftWirdAuchDoppeltSoGrossGelesen) {
  // The prepared photo is read as it is and, where its letters are small, at twice the size and
  // resolution. Here that reading is the better one but still misses most of the text, so the
  // blocks found are read one by one: on the large picture, each block's box taken to its size.
  struct Merker : Erkenner {
    std::vector<std::tuple<int, int, int>> gelesen;  // width, height, resolution
    std::vector<std::pair<int, int>> bloeckeBilder;  // the block reading's picture: width, height
    bool bloeckeImBild = true;
    std::optional<int> ersteBreite;
    Erkennung erkennen(Pix*, int) override { return {}; }
    Erkennung erkennenAls(Pix* bild, int dpi, const Lesart&) override {
      gelesen.emplace_back(pixGetWidth(bild), pixGetHeight(bild), dpi);
      if (!ersteBreite) ersteBreite = pixGetWidth(bild);
      const bool gross = pixGetWidth(bild) == 2 * *ersteBreite;
      Erkennung e{"", gross ? 0.96 : 0.5};
      e.woerter.push_back({gross ? "Buchstabenreihe" : "xq", {10, 10, 60, 20}, gross ? 0.96 : 0.3, gross, 0});
      return e;
    }
    Erkennung bloeckeErkennen(Pix* bild, int, const std::vector<Bereich>& bloecke, const Lesart&) override {
      const int w = pixGetWidth(bild), h = pixGetHeight(bild);
      bloeckeBilder.emplace_back(w, h);
      int rechts = 0, unten = 0;
      for (const Bereich& b : bloecke) {
        rechts = std::max(rechts, b.x + b.w);
        unten = std::max(unten, b.y + b.h);
      }
      // The blocks fill the picture: on a picture twice the size of theirs they would cover a
      // quarter of it, and half their boxes would lie outside a picture half theirs.
      bloeckeImBild = bloeckeImBild && rechts <= w && unten <= h && 2 * rechts > w && 2 * unten > h;
      return {};
    }
  };
  auto lesen = [](float massstab) {
    Merker leser;
    Bild b = bildLaden(test::dateiInhalt(test::fixture("foto-12.jpg")));
    PixPtr pix(massstab == 1.0f ? pixClone(b.pix.get()) : pixScaleAreaMap(b.pix.get(), massstab, massstab));
    pixSetXRes(pix.get(), 0);
    pixSetYRes(pix.get(), 0);
    vorbereitetErkennen(std::move(pix), b.dpi, leser);
    return leser;
  };
  // At a quarter of its size the photo's letters are about six pixels high.
  const Merker klein = lesen(0.25f);
  ASSERT_GE(klein.gelesen.size(), 2u);
  const auto [w, h, dpi] = klein.gelesen[0];
  EXPECT_EQ(klein.gelesen[1], std::make_tuple(2 * w, 2 * h, 2 * dpi));
  ASSERT_FALSE(klein.bloeckeBilder.empty());
  EXPECT_EQ(klein.bloeckeBilder.front(), std::make_pair(2 * w, 2 * h));
  EXPECT_TRUE(klein.bloeckeImBild);
  // At its own size no reading is made at twice it.
  const Merker gross = lesen(1.0f);
  ASSERT_FALSE(gross.gelesen.empty());
  const int breite = std::get<0>(gross.gelesen[0]);
  for (const auto& [gw, gh, gd] : gross.gelesen) EXPECT_LT(gw, 2 * breite);
}

TEST(Lesung, TextAnEinerStelleWirdEinmalGelesen) {
  // The same line read twice: its tail read again, the first word a part of two words ("eso" over
  // "Kürze so", its middle in the gap between them). By a block whose box cuts into the line, in the
  // reading of all blocks or of those the page's reading left untouched, or by the page's reading
  // itself in a second line over the first. The line comes out once.
  enum Teil { kZeile = 1, kRest = 2 };
  struct Wiederholer : Erkenner {
    int seite = 0, bloecke = 0;  // what the page's reading and the block reading read, as `Teil`s
    std::optional<Bereich> block;
    std::vector<Wort> lesen(int teile) const {
      const int x = block->x + 10, y = block->y + 10;
      std::vector<Wort> w;
      for (const int teil : {kZeile, kRest}) {
        if (!(teile & teil)) continue;
        const bool rest = teil == kRest;
        const int z = static_cast<int>(w.empty() ? 0 : w.back().zeile + 1);
        if (!rest)
          for (const auto& [t, dx, b] : {std::tuple{"Kürze", 0, 80}, {"so", 95, 30}})
            w.push_back({t, {x + dx, y, b, 20}, 0.96, true, z});
        else
          w.push_back({"eso", {x + 60, y + 4, 65, 15}, 0.9, true, z});
        for (const auto& [t, dx, b] : {std::tuple{"weit", 140, 70}, {"wie", 230, 60}, {"möglich", 310, 200}})
          w.push_back({t, {x + dx + (rest ? 2 : 0), y + (rest ? 1 : 0), b, 20}, rest ? 0.9 : 0.96, true, z});
      }
      return w;
    }
    Erkennung erkennen(Pix*, int) override { return {}; }
    Erkennung erkennenAls(Pix* bild, int, const Lesart&) override {
      if (!block) block = textbloecke(bild).front();
      Erkennung e;
      e.woerter = seite ? lesen(seite) : std::vector<Wort>{{"Buchstabenreihe", {0, 0, 30, 10}, 0.96, true, 0}};
      const Bereich& a = e.woerter.front().ort;
      e.zeilen.push_back({a.x, a.y, 500, a.h});
      return e;
    }
    Erkennung bloeckeErkennen(Pix*, int, const std::vector<Bereich>&, const Lesart&) override {
      Erkennung e;
      e.woerter = lesen(bloecke);
      return e;
    }
  };
  struct Fall { int seite, bloecke; };
  for (const Fall& f : std::vector<Fall>{{0, kZeile | kRest}, {kZeile, kRest}, {kZeile | kRest, 0}}) {
    Wiederholer leser;
    leser.seite = f.seite;
    leser.bloecke = f.bloecke;
    Bild b = bildLaden(test::dateiInhalt(test::fixture("foto-12.jpg")));
    const Erkennung e = vorbereitetErkennen(std::move(b.pix), b.dpi, leser);
    ASSERT_TRUE(leser.block);
    // Where the page's reading read only its one word, apart from the line, that word is kept too.
    std::string text = e.text;
    if (text.starts_with("Buchstabenreihe\n")) text.erase(0, std::string("Buchstabenreihe\n").size());
    EXPECT_EQ(text, "Kürze so weit wie möglich") << f.seite << " " << f.bloecke;
  }
}

TEST(Lesung, OffeneBloeckeSindKaumVonGelesenenZeilenBedeckt) {
  const std::vector<Bereich> bloecke = {{0, 0, 100, 100}, {200, 0, 100, 100}, {0, 200, 100, 100}};
  const std::vector<Bereich> zeilen = {
      {0, 10, 100, 20},  {0, 40, 100, 20},  {0, 70, 100, 20},  // the first block, read line by line
      {200, 10, 100, 20},                                      // a fifth of the second block
      {0, 0, 400, 400},                                        // the whole page: not a line of text
      {0, 220, 100, 60},                                       // a title, three lines high
  };
  struct Fall { std::vector<Bereich> zeilen; std::vector<int> offen; };
  for (const Fall& f : std::vector<Fall>{
           {zeilen, {1}},
           {{}, {0, 1, 2}},
           {{{200, 10, 100, 20}, {200, 40, 100, 20}}, {0, 2}},
           {{{0, 0, 100, 100}}, {1, 2}},  // a lone line is its own median
       }) {
    std::vector<Bereich> erwartet;
    for (int i : f.offen) erwartet.push_back(bloecke[static_cast<size_t>(i)]);
    const std::vector<Bereich> offen = offeneBloecke(bloecke, f.zeilen);
    ASSERT_EQ(offen.size(), erwartet.size());
    for (size_t i = 0; i < offen.size(); ++i) {
      EXPECT_EQ(offen[i].x, erwartet[i].x);
      EXPECT_EQ(offen[i].y, erwartet[i].y);
    }
  }
}

TEST(Bewertung, GerateneWoerterDerListenZaehlenNicht) {
  // Small type on a photo, read once as it was and once enlarged: the enlarged picture gives more
  // letters, nearly all short listed words read at low confidence, and is the worse reading.
  auto lesung = [](const std::vector<std::pair<const char*, double>>& woerter, bool bekannt) {
    Erkennung e;
    int x = 0;
    for (const auto& [t, sicherheit] : woerter) {
      const int breite = 12 * static_cast<int>(std::string(t).size());
      e.woerter.push_back({t, {x, 0, breite, 24}, sicherheit, bekannt, 0});
      x += breite + 10;
    }
    return e;
  };
  const Erkennung klar = lesung({{"Kinder", 0.68}, {"haben", 0.7}, {"Rechte", 0.66}, {"Jahr", 0.62}, {"Welt", 0.7}}, true);
  const Erkennung geraten = lesung({{"as", 0.45}, {"Ha", 0.43}, {"tet", 0.27}, {"aber", 0.31}, {"Ale", 0.2},
                                    {"cane", 0.3}, {"dete", 0.37}, {"hie", 0.39}, {"Some", 0.32}, {"hasst", 0.36},
                                    {"Meine", 0.33}, {"shea", 0.03}, {"Nome", 0.32}},
                                   true);
  const Bewertung k = bewerten(klar), g = bewerten(geraten);
  EXPECT_GT(g.buchstaben, k.buchstaben);
  EXPECT_GT(k.wert, g.wert);
  EXPECT_EQ(g.bekannt, 4u);  // "as" and "Ha", read at 0.4 or more
  EXPECT_EQ(g.zweifelhaft, 0u);
}

TEST(Woerterbuch, ZusammensetzungenAusDenWoerterbuechernNichtZufaelligeTreffer) {
  const Woerterbuch buch;
  struct Fall { const char* wort; bool bekannt; };
  for (const Fall& f : std::vector<Fall>{
           {"Körpertemperatur", true},
           {"Regenwürmer,", true},
           {"\xE2\x80\x9ENahrungssuche.\xE2\x80\x9C", true},
           {"(Winterschlaf)", true},
           {"recognition", true},
           {"Säugetler", false},
           {"Reisighauften", false},
           {"WEN", false},  // in the dictionary, but too short to tell from chance
           {"Stra3e", false},
           {"Fett polster", false},
           {"...", false},
           {"", false},
           {"Körpertemperaturkörpertemperaturkörpertemperaturkörpertemperatur", false},
       }) {
    EXPECT_EQ(buch.kennt(f.wort), f.bekannt) << f.wort;
  }
  EXPECT_FALSE(Woerterbuch("/gibt/es/nicht").kennt("Körpertemperatur"));
}

TEST(Speicher, GrosseSeitenEinmalUndNurOhneEigeneWahl) {
  struct Fall { const char* alt; std::optional<std::string> neu; };
  for (const Fall& f : std::vector<Fall>{
           {nullptr, "glibc.malloc.hugetlb=1"},
           {"", "glibc.malloc.hugetlb=1"},
           {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
           {"glibc.malloc.hugetlb.x=1", "glibc.malloc.hugetlb.x=1:glibc.malloc.hugetlb=1"},
           // Set already: by the first start, or by whoever started the program.
           {"glibc.malloc.hugetlb=1", std::nullopt},
           {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=0", std::nullopt},
           {"glibc.malloc.hugetlb=2:glibc.malloc.arena_max=2", std::nullopt},
       }) {
    EXPECT_EQ(mitGrossenSeiten(f.alt), f.neu) << (f.alt ? f.alt : "(ungesetzt)");
  }
}

TEST(SichtbareZeichen, GraphemeNachDemTrimmen) {
  struct Fall { const char* text; size_t anzahl; };
  for (const Fall& f : std::vector<Fall>{
           {"", 0},
           {" \n\t\r\f ", 0},
           {"abc", 3},
           {"\xc2\xa0 abc\xe3\x80\x80\n", 3},          // NO-BREAK SPACE, IDEOGRAPHIC SPACE
           {"U\xcc\x88" "ber", 4},                      // U + COMBINING DIAERESIS
           {"\xc3\x9c" "ber", 4},                       // precomposed Ü
           {"\xf0\x9f\x87\xa6\xf0\x9f\x87\xb9", 1},     // flag: two regional indicators
           {"a b", 3},
           {"a\r\nb", 3},                                // CR LF is one cluster
           {"\xff", 1},
       }) {
    EXPECT_EQ(sichtbareZeichen(f.text), f.anzahl) << f.text;
  }
}

TEST(EndeGetrimmt, NurWeissraumAmEnde) {
  struct Fall { std::string_view text, rest; };
  for (const Fall& f : std::vector<Fall>{
           {"", ""},
           {" \n\f", ""},
           {"  Text\n\n\f", "  Text"},
           {"a\nb\xc2\xa0\xe3\x80\x80\n", "a\nb"},  // NO-BREAK SPACE, IDEOGRAPHIC SPACE
           {"a\xff\n", "a\xff"},                     // a broken byte is not white space
       }) {
    EXPECT_EQ(endeGetrimmt(f.text), f.rest) << f.text;
  }
}

// A 3x2 image stored as
//   1 2 3
//   4 5 6
// shown upright under each EXIF orientation (rows top to bottom).
TEST(Exif, AlleAchtOrientierungen) {
  PixPtr pix(pixCreate(3, 2, 32));
  for (int i = 0; i < 6; ++i) pixSetPixel(pix.get(), i % 3, i / 3, static_cast<l_uint32>(i + 1) << 8);
  struct Fall { int wert; std::vector<std::vector<int>> zeilen; };
  for (const Fall& f : std::vector<Fall>{
           {1, {{1, 2, 3}, {4, 5, 6}}},
           {2, {{3, 2, 1}, {6, 5, 4}}},
           {3, {{6, 5, 4}, {3, 2, 1}}},
           {4, {{4, 5, 6}, {1, 2, 3}}},
           {5, {{1, 4}, {2, 5}, {3, 6}}},
           {6, {{4, 1}, {5, 2}, {6, 3}}},
           {7, {{6, 3}, {5, 2}, {4, 1}}},
           {8, {{3, 6}, {2, 5}, {1, 4}}},
       }) {
    PixPtr auf = aufrichten(pix.get(), f.wert);
    ASSERT_TRUE(auf);
    ASSERT_EQ(pixGetHeight(auf.get()), static_cast<int>(f.zeilen.size())) << f.wert;
    ASSERT_EQ(pixGetWidth(auf.get()), static_cast<int>(f.zeilen[0].size())) << f.wert;
    for (size_t y = 0; y < f.zeilen.size(); ++y)
      for (size_t x = 0; x < f.zeilen[y].size(); ++x) {
        l_uint32 wert = 0;
        pixGetPixel(auf.get(), static_cast<int>(x), static_cast<int>(y), &wert);
        EXPECT_EQ(static_cast<int>(wert >> 8), f.zeilen[y][x]) << "Orientierung " << f.wert << " bei " << x << "," << y;
      }
  }
}

// A JPEG start with one APP1 Exif segment holding the given TIFF bytes.
std::string mitExif(const std::string& tiff) {
  std::string app1 = std::string("Exif\0\0", 6) + tiff;
  size_t laenge = app1.size() + 2;
  return std::string("\xff\xd8\xff\xe1", 4) + static_cast<char>(laenge >> 8) + static_cast<char>(laenge & 0xff) +
         app1 + std::string("\xff\xda", 2);
}

TEST(Exif, OrientierungLesen) {
  // Little-endian, IFD at 8, one entry: 0x0112 SHORT count 1 value 8.
  std::string ii("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x08\0\0\0\0\0\0\0", 26);
  // Big-endian with value 3, after an unrelated entry.
  std::string mm("MM\0*\0\0\0\x08\0\x02\x01\x0f\0\x02\0\0\0\x04\0\0\0\0\x01\x12\0\x03\0\0\0\x01\0\x03\0\0", 34);
  EXPECT_EQ(exifOrientierung(mitExif(ii)), 8);
  EXPECT_EQ(exifOrientierung(mitExif(mm)), 3);
  // IFD offset beyond the segment, a value out of range, truncated data, no JPEG at all.
  std::string weit = ii;
  weit[4] = '\x7f';
  EXPECT_EQ(exifOrientierung(mitExif(weit)), 1);
  std::string neun = ii;
  neun[18] = '\x09';
  EXPECT_EQ(exifOrientierung(mitExif(neun)), 1);
  EXPECT_EQ(exifOrientierung(mitExif(ii).substr(0, 20)), 1);
  EXPECT_EQ(exifOrientierung("kein jpeg"), 1);

  std::string foto = test::dateiInhalt(test::fixture("foto.jpg"));
  EXPECT_EQ(exifOrientierung(foto), 6);
  EXPECT_EQ(exifOrientierung(test::dateiInhalt(test::fixture("deutsch.png"))), 1);
}

}  // namespace
}  // namespace ocr
