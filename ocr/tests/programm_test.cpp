// The mw-ocr program as the application calls it: exit status, standard output, standard error
// and the preview file, with real recognition.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "fehler.h"
#include "hilfe.h"

namespace ocr {
namespace {

using test::fixture;
using test::mwOcr;

nlohmann::json erfolg(const test::Lauf& l) {
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.err, "");
  EXPECT_FALSE(l.aus.empty());
  if (!l.aus.empty()) EXPECT_NE(l.aus.back(), '\n');
  return nlohmann::json::parse(l.aus, nullptr, false);
}

void enthaeltWoerter(const nlohmann::json& j, std::initializer_list<const char*> woerter) {
  std::string text = j.value("text", "");
  for (const char* w : woerter) EXPECT_NE(text.find(w), std::string::npos) << w << " fehlt in: " << text;
}

TEST(Programm, Fehlerzeilen) {
  test::TempOrdner t;
  std::string zufall(5000, '\0');
  uint32_t x = 7;
  for (char& c : zufall) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  test::dateiSchreiben(t.pfad("g.jpg"), zufall);
  test::dateiSchreiben(t.pfad("g.PDF"), zufall);
  std::filesystem::copy_file(fixture("seite.pdf"), t.pfad("seite.pdf.jpg"));
  const std::string v = t.pfad("v.jpg");

  struct Fall { std::vector<std::string> args; std::string_view zeile; };
  for (const Fall& f : std::vector<Fall>{
           {{}, kAufruf},
           {{fixture("leer.png")}, kAufruf},
           {{"/gibt/es/nicht.png", v}, kBildOeffnen},
           {{MW_OCR_FIXTURES, v}, kBildOeffnen},
           {{t.pfad("g.jpg"), v}, kBildLesen},
           {{t.pfad("seite.pdf.jpg"), v}, kBildLesen},  // last extension decides: an image
           {{t.pfad("g.PDF"), v}, kPdfOeffnen},
           {{"/gibt/es/nicht.pdf", v}, kPdfOeffnen},
           {{fixture("verschluesselt.pdf"), v}, kPdfOeffnen},
       }) {
    test::Lauf l = mwOcr(f.args);
    std::string fall = f.args.empty() ? "(keine)" : f.args[0];
    EXPECT_EQ(l.status, 1) << fall;
    EXPECT_EQ(l.aus, "") << fall;
    EXPECT_EQ(l.err, std::string(f.zeile) + "\n") << fall;
    EXPECT_FALSE(std::filesystem::exists(v)) << fall;
  }
}

TEST(Programm, FehlendeSprachdaten) {
  test::TempOrdner t;
  std::filesystem::create_directory(t.pfad("leer"));
  std::filesystem::create_directory(t.pfad("nur-deu"));
  std::filesystem::create_symlink("/usr/share/tesseract-ocr/5/tessdata/deu.traineddata",
                                  t.pfad("nur-deu/deu.traineddata"));
  for (const char* ordner : {"leer", "nur-deu"}) {
    test::Lauf l = mwOcr({fixture("leer.png"), t.pfad("v.jpg")}, {{"TESSDATA_PREFIX", t.pfad(ordner)}});
    EXPECT_EQ(l.status, 1) << ordner;
    EXPECT_EQ(l.aus, "") << ordner;
    EXPECT_EQ(l.err, std::string(kSprachdaten) + "\n") << ordner;
  }
  // A PDF read wholly from its text layer needs no language data.
  test::Lauf pdf = mwOcr({fixture("seite.pdf"), t.pfad("p.jpg")}, {{"TESSDATA_PREFIX", t.pfad("leer")}});
  EXPECT_EQ(erfolg(pdf)["sicherheit"], 1.0);
}

TEST(Programm, DeutscheSeiteMitHoechstensZweiProzentFehlern) {
  test::TempOrdner t;
  // A third argument is ignored.
  nlohmann::json j = erfolg(mwOcr({fixture("deutsch.png"), t.pfad("v.jpg"), "zusatz"}));
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j.size(), 3u);
  EXPECT_EQ(j["seiten"], 1);
  double cer = test::zeichenFehlerrate(test::dateiInhalt(fixture("deutsch.txt")), j["text"].get<std::string>());
  EXPECT_LE(cer, 0.02) << j["text"];
  EXPECT_GT(j["sicherheit"].get<double>(), 0.0);
  EXPECT_LE(j["sicherheit"].get<double>(), 1.0);
  EXPECT_EQ(test::bildGroesse(t.pfad("v.jpg")), std::make_pair(1568, 428));
}

TEST(Programm, BilderAufrechtErkannt) {
  struct Fall { const char* name; std::pair<int, int> vorschau; };
  for (const Fall& f : std::vector<Fall>{
           {"foto.jpg", {1568, 190}},  // EXIF orientation 6: the preview is upright too
           {"deutsch.heic", {1200, 145}},
           {"transparent.png", {900, 200}},
       }) {
    test::TempOrdner t;
    nlohmann::json j = erfolg(mwOcr({fixture(f.name), t.pfad("v.jpg")}));
    if (std::string(f.name) == "transparent.png") {
      enthaeltWoerter(j, {"Größe", "Übung"});
    } else {
      enthaeltWoerter(j, {"Wölfe", "großen", "Höhle", "später"});
    }
    EXPECT_EQ(j["seiten"], 1) << f.name;
    EXPECT_GT(j["sicherheit"].get<double>(), 0.0) << f.name;
    EXPECT_EQ(test::bildGroesse(t.pfad("v.jpg")), f.vorschau) << f.name;
  }
}

TEST(Programm, LeeresBildOhneEndungUndVorschauOrdnerFehlt) {
  test::TempOrdner t;
  std::filesystem::copy_file(fixture("leer.png"), t.pfad("leer"));
  test::Lauf l = mwOcr({t.pfad("leer"), t.pfad("fehlt/v.jpg")});
  EXPECT_EQ(l.status, 0);
  EXPECT_EQ(l.err, "");
  EXPECT_EQ(l.aus, R"({"seiten":1,"sicherheit":0.0,"text":""})");
  EXPECT_EQ(t.namen(), std::vector<std::string>{"leer"});
}

TEST(Programm, PdfMitTextebeneInJederSchreibweise) {
  test::TempOrdner t;
  std::filesystem::copy_file(fixture("seite.pdf"), t.pfad("Seite.PdF"));
  nlohmann::json j = erfolg(mwOcr({t.pfad("Seite.PdF"), t.pfad("v.jpg")}));
  EXPECT_EQ(j["seiten"], 1);
  EXPECT_TRUE(j["sicherheit"].is_number_float());
  EXPECT_EQ(j["sicherheit"].get<double>(), 1.0);
  EXPECT_EQ(test::zeichenFehlerrate(test::dateiInhalt(fixture("deutsch.txt")), j["text"].get<std::string>()), 0.0);
  EXPECT_EQ(test::bildGroesse(t.pfad("v.jpg")), std::make_pair(1108, 1568));

  nlohmann::json viele = erfolg(mwOcr({fixture("seiten45.pdf"), t.pfad("v45.jpg")}));
  EXPECT_EQ(viele["seiten"], 45);
  EXPECT_EQ(viele["sicherheit"].get<double>(), 1.0);
}

TEST(Programm, PdfOhneTextebeneWirdErkannt) {
  test::TempOrdner t;
  nlohmann::json j = erfolg(mwOcr({fixture("scan.pdf"), t.pfad("v.jpg")}));
  EXPECT_EQ(j["seiten"], 1);
  enthaeltWoerter(j, {"Wölfe", "großen", "Höhle", "später"});
  EXPECT_GT(j["sicherheit"].get<double>(), 0.0);
  EXPECT_LT(j["sicherheit"].get<double>(), 1.0);
  EXPECT_EQ(test::bildGroesse(t.pfad("v.jpg")).first, 1568);
}

}  // namespace
}  // namespace ocr
