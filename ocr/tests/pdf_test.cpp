// PDF rendering, the text layer and the page loop, with a fake recogniser.
#include <gtest/gtest.h>
#include <poppler/cpp/poppler-page.h>

#include <chrono>
#include <thread>

#include "ablauf.hpp"
#include "hilfe.hpp"
#include "pdf.hpp"
#include "zeichen.hpp"

namespace ocr {
namespace {

using test::fixture;

struct Attrappe : Erkenner {
  int aufrufe = 0;
  int breite = 0, hoehe = 0, dpi = 0;
  Erkennung erkennen(Pix* bild, int d) override {
    ++aufrufe;
    breite = pixGetWidth(bild);
    hoehe = pixGetHeight(bild);
    dpi = d;
    return {"ERKANNT", 0.8};
  }
};

l_uint32 rgb(Pix* pix, int x, int y) {
  l_uint32 wert = 0;
  pixGetPixel(pix, x, y, &wert);
  return wert >> 8;
}

TEST(PdfSeite, FarbenUndDrehung) {
  // Red left half, blue right half on a 400 x 300 pt page.
  Darstellung quer = pdfSeite(*PdfDokument(fixture("farben.pdf")).seite(0));
  ASSERT_TRUE(quer.pix);
  EXPECT_EQ(pixGetWidth(quer.pix.get()), 2400);
  EXPECT_EQ(pixGetHeight(quer.pix.get()), 1800);
  EXPECT_EQ(quer.dpi, 432);
  EXPECT_EQ(rgb(quer.pix.get(), 100, 900), 0xff0000u);
  EXPECT_EQ(rgb(quer.pix.get(), 2300, 900), 0x0000ffu);

  // The same page with /Rotate 90: red comes on top.
  Darstellung hoch = pdfSeite(*PdfDokument(fixture("gedreht.pdf")).seite(0));
  ASSERT_TRUE(hoch.pix);
  EXPECT_EQ(pixGetWidth(hoch.pix.get()), 1800);
  EXPECT_EQ(pixGetHeight(hoch.pix.get()), 2400);
  EXPECT_EQ(rgb(hoch.pix.get(), 900, 100), 0xff0000u);
  EXPECT_EQ(rgb(hoch.pix.get(), 900, 2300), 0x0000ffu);

  // A4 from LibreOffice (595.304 x 841.89 pt): white paper around the text.
  Darstellung a4 = pdfSeite(*PdfDokument(fixture("seite.pdf")).seite(0));
  ASSERT_TRUE(a4.pix);
  EXPECT_EQ(pixGetWidth(a4.pix.get()), 1697);
  EXPECT_EQ(pixGetHeight(a4.pix.get()), 2400);
  EXPECT_EQ(rgb(a4.pix.get(), 5, 5), 0xffffffu);
}

TEST(Textebene, InLesereihenfolgeUndInGraphemen) {
  PdfDokument doc(fixture("grenze.pdf"));
  auto erste = textebene(*doc.seite(0));
  auto zweite = textebene(*doc.seite(1));
  ASSERT_TRUE(erste && zweite);
  EXPECT_EQ(sichtbareZeichen(*erste), 41u) << *erste;
  EXPECT_EQ(sichtbareZeichen(*zweite), 40u) << *zweite;
  // The page's text without the line breaks and form feed poppler puts after it.
  EXPECT_EQ(*erste, "Das Wetter ist heute schön und sehr warm.");
  EXPECT_FALSE(textebene(*PdfDokument(fixture("farben.pdf")).seite(0)));
}

TEST(PdfVerarbeiten, TextebeneAbEinundvierzigZeichen) {
  test::TempOrdner t;
  Attrappe a;
  Ergebnis e = pdfVerarbeiten(fixture("grenze.pdf"), t.pfad("v.jpg"), a);
  EXPECT_EQ(e.seiten, 2);
  ASSERT_EQ(e.texte.size(), 2u);
  EXPECT_EQ(e.texte[1], "ERKANNT");  // 40 characters are not enough
  EXPECT_EQ(a.aufrufe, 1);
  EXPECT_EQ(a.hoehe, 2400);
  EXPECT_GT(a.dpi, 200);
  nlohmann::json j = ergebnisJson(e);
  EXPECT_DOUBLE_EQ(j["sicherheit"].get<double>(), 0.9);
  EXPECT_EQ(j["text"].get<std::string>(), e.texte[0] + "\n\nERKANNT");
  EXPECT_EQ(test::bildGroesse(t.pfad("v.jpg")), std::make_pair(1108, 1568));
}

TEST(PdfVerarbeiten, HoechstensDreissigSeiten) {
  test::TempOrdner t;
  Attrappe a;
  Ergebnis e = pdfVerarbeiten(fixture("seiten45.pdf"), t.pfad("v.jpg"), a);
  EXPECT_EQ(e.seiten, 45);
  ASSERT_EQ(e.texte.size(), 30u);
  EXPECT_NE(e.texte[29].find("Seite 30 von 45"), std::string::npos);
  EXPECT_EQ(a.aufrufe, 0);
  nlohmann::json j = ergebnisJson(e);
  // Pages are joined by exactly one empty line.
  std::string erwartet;
  for (int i = 1; i <= 30; ++i)
    erwartet += (i > 1 ? "\n\n" : "") + ("Seite " + std::to_string(i)) +
                " von 45: Dieser Satz ist lang genug für die Textebene.";
  // The pages left out are named after the text; the note counts in no page's confidence.
  EXPECT_EQ(j["text"].get<std::string>(),
            erwartet + "\n\nSeiten 31 bis 45 wurden nicht gelesen, da höchstens 30 Seiten gelesen werden.");
  EXPECT_TRUE(j["sicherheit"].is_number_float());
  EXPECT_EQ(j["sicherheit"].get<double>(), 1.0);
  EXPECT_EQ(test::bildGroesse(t.pfad("v.jpg")).second, 1568);  // preview from page 1's picture
}

// Recognition takes its own time: only drawing counts against the document's limit, so a page
// after slowly recognised ones is still read.
TEST(PdfVerarbeiten, ErkennungZaehltNichtGegenDieFristDesDokuments) {
  struct Langsam : Attrappe {
    Erkennung erkennen(Pix* bild, int d) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(4000));
      return Attrappe::erkennen(bild, d);
    }
  } langsam;
  // Three pages without a text layer: each is drawn and recognised; two recognitions take the
  // document's whole limit.
  const std::string seite = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>";
  test::TempOrdner t;
  test::dateiSchreiben(t.pfad("d.pdf"), test::pdfAus({"<< /Type /Catalog /Pages 2 0 R >>",
                                                      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                                      seite, seite, seite}));
  Fristen fristen;
  // Drawing the three small pages takes a few milliseconds; the rest of the limit is room for a
  // machine under full load.
  fristen.dokument = std::chrono::milliseconds(8000);
  Ergebnis e = pdfVerarbeiten(t.pfad("d.pdf"), t.pfad("v.jpg"), langsam, fristen);
  EXPECT_EQ(langsam.aufrufe, 3);
  EXPECT_EQ(e.texte, std::vector<std::string>(3, "ERKANNT"));
}

TEST(PdfVerarbeiten, EineSeiteZuVielWirdGenannt) {
  test::TempOrdner t;
  std::vector<std::string> objekte{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kinder;
  for (int i = 0; i < kMaxPdfSeiten + 1; ++i) {
    kinder += std::to_string(i + 3) + " 0 R ";
    objekte.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] >>");
  }
  objekte[1] = "<< /Type /Pages /Kids [" + kinder + "] /Count " + std::to_string(kMaxPdfSeiten + 1) + " >>";
  test::dateiSchreiben(t.pfad("d.pdf"), test::pdfAus(objekte));
  Attrappe a;
  nlohmann::json j = ergebnisJson(pdfVerarbeiten(t.pfad("d.pdf"), t.pfad("v.jpg"), a));
  EXPECT_EQ(j["text"], "Seite 31 wurde nicht gelesen, da höchstens 30 Seiten gelesen werden.");
  EXPECT_EQ(j["sicherheit"], 0);
}

TEST(PdfVerarbeiten, OhneSeitenKeinTextUndKeineVorschau) {
  test::TempOrdner t;
  // A well-formed PDF whose page tree is empty.
  test::dateiSchreiben(t.pfad("leer.pdf"), test::pdfAus({"<< /Type /Catalog /Pages 2 0 R >>",
                                                         "<< /Type /Pages /Kids [] /Count 0 >>"}));
  test::dateiSchreiben(t.pfad("v.jpg"), "alte Vorschau");
  Attrappe a;
  Ergebnis e = pdfVerarbeiten(t.pfad("leer.pdf"), t.pfad("v.jpg"), a);
  EXPECT_EQ(ergebnisJson(e).dump(), R"({"seiten":0,"sicherheit":0,"text":""})");
  EXPECT_EQ(test::dateiInhalt(t.pfad("v.jpg")), "alte Vorschau");
}

// A stored media box without area: poppler would show the page at letter size; it is not read.
TEST(PdfVerarbeiten, SeiteOhneFlaecheWirdNichtGelesen) {
  const std::string inhalt = "<< /Length 37 >>\nstream\n0 0 m 100 100 l S BT /F1 12 Tf ET\nendstream";
  struct Fall {
    const char* name;
    std::vector<std::string> objekte;
    std::string json;
  };
  const std::vector<Fall> faelle{
      {"eigene leere Box",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] /Contents 4 0 R >>", inhalt},
       R"({"seiten":1,"sicherheit":0,"text":""})"},
      // Inherited from the page tree; the second page has a size of its own and is read.
      {"geerbte leere Box",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 0 0] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", inhalt,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>"},
       R"({"seiten":2,"sicherheit":0.8,"text":"ERKANNT"})"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    test::TempOrdner t;
    test::dateiSchreiben(t.pfad("d.pdf"), test::pdfAus(f.objekte));
    Attrappe a;
    Ergebnis e = pdfVerarbeiten(t.pfad("d.pdf"), t.pfad("v.jpg"), a);
    EXPECT_EQ(ergebnisJson(e).dump(), f.json);
    EXPECT_EQ(a.aufrufe, static_cast<int>(e.texte.size()));
    EXPECT_EQ(t.namen(), std::vector<std::string>{"d.pdf"});  // the first page gives no preview
  }
}

}  // namespace
}  // namespace ocr
