// The mw-ocr program as the application calls it: exit status, standard output, standard error
// and the preview file, with real recognition.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "fehler.hpp"
#include "hilfe.hpp"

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

TEST(Programm, SchwierigeFotosDerErzeugtenSeiten) {
  // Photos made by the corpus generators, each read nearly whole (the previous reading's error in
  // brackets).
  // - A school-book page photographed at 960 x 1280: its body text's letters are about seven pixels
  //   high. Read at that size, words ran together and lines broke apart (17 %); it is read at twice
  //   the size too.
  // - A page turned by about 17 degrees and seen at a slant, dim, its lines fanning out between 13
  //   and 21 degrees: the tilt is found only with less certainty. Levelled by the fit of its fanning
  //   lines alone, it came out level at the top and bent further down (33 %).
  // - A small page on a light grey desk, dim (light 0.44, falling off towards the top), turned by 5
  //   degrees. Its outline is faint, so the page stays in the picture; evened out with the light,
  //   the desk's grain made the engine pass over the upper half of the page, and the reading at
  //   twice the size used up the time the other readings needed (58 %).
  // - A smaller page on a light desk, dim (light 0.44, falling off towards the top): a quarter of the
  //   picture, its letters about seven pixels high. The whole picture was read, in doubt, and its
  //   upper half garbled (21 %); the page is read alone at twice its size.
  struct Fall {
    const char* name;
    double hoechstens;
  };
  for (const Fall& f : {Fall{"foto-kleine-schrift", 0.05}, Fall{"foto-stark-gedreht", 0.05},
                        Fall{"foto-blasse-seite", 0.08}, Fall{"foto-kleine-blasse-seite", 0.08}}) {
    test::TempOrdner t;
    nlohmann::json j = erfolg(mwOcr({fixture(std::string(f.name) + ".jpg"), t.pfad("v.jpg")}));
    ASSERT_TRUE(j.is_object()) << f.name;
    const double cer = test::zeichenFehlerrate(test::dateiInhalt(fixture(std::string(f.name) + ".txt")),
                                               j["text"].get<std::string>());
    EXPECT_LE(cer, f.hoechstens) << f.name << ": " << j["text"];
  }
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

// A page that takes far longer to draw than its time limit (a content stream of 60,000 strokes,
// several seconds) is skipped and named in the text; the pages around it are read.
TEST(Programm, ZuAufwendigeSeitenWerdenUebersprungen) {
  std::string inhalt;
  unsigned x = 1;
  for (int i = 0; i < 60000; ++i) {
    unsigned w[4];
    for (unsigned& v : w) v = ((x = x * 1103515245u + 12345u) >> 16) % 500 + 50;
    inhalt += std::to_string(w[0]) + " " + std::to_string(w[1]) + " m " + std::to_string(w[2]) + " " +
              std::to_string(w[3]) + " l S\n";
  }
  const std::string satz = "Dieser Satz ist lang genug fuer die Textebene der Seite.";
  const std::string text = "BT /F1 12 Tf 72 700 Td (" + satz + ") Tj ET";
  const std::string seite = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents ";
  test::TempOrdner t;
  test::dateiSchreiben(
      t.pfad("d.pdf"),
      test::pdfAus({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                    seite + "6 0 R >>",
                    seite + "7 0 R /Resources << /Font << /F1 8 0 R >> >> >>",
                    seite + "6 0 R >>",
                    "<< /Length " + std::to_string(inhalt.size()) + " >>\nstream\n" + inhalt + "endstream",
                    "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
  nlohmann::json j = erfolg(mwOcr({t.pfad("d.pdf"), t.pfad("v.jpg")}, {{"MW_OCR_SEITENZEIT", "1.5"}}));
  EXPECT_EQ(j["seiten"], 3);
  EXPECT_EQ(j["text"], "Seite 1 ließ sich nicht lesen und wurde übersprungen.\n\n" + satz +
                           "\n\nSeite 3 ließ sich nicht lesen und wurde übersprungen.");
  EXPECT_NEAR(j["sicherheit"].get<double>(), 1.0 / 3, 1e-9);
  EXPECT_EQ(t.namen(), std::vector<std::string>{"d.pdf"});  // the first page gave no preview
}

// Runs mw-ocr on a scanned PDF as the application starts it (no thread limit or tunables from
// outside) and calls `probe` with its process id every 5 ms until it ends; its exit status.
int beobachten(const std::function<void(pid_t)>& probe) {
  test::TempOrdner t;
  std::string programm = MW_OCR_PROGRAMM, eingabe = fixture("scan.pdf"), vorschau = t.pfad("v.jpg");
  char* argv[] = {programm.data(), eingabe.data(), vorschau.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.rfind("OMP_", 0) != 0 && v.rfind("GLIBC_TUNABLES=", 0) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    probe(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

// Recognition stays on the main thread: helper threads that wait for each other make a page
// take minutes once the machine is busy. The OpenMP pool, once started, lives until the end.
TEST(Programm, ArbeitetAufEinemThread) {
  size_t hoechstens = 0, proben = 0;
  const int status = beobachten([&](pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(tasks, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
      ++n;
    hoechstens = std::max(hoechstens, n);
    ++proben;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(proben, 10u);
  EXPECT_EQ(hoechstens, 1u);
}

// The program starts itself once more, asking the allocator for huge pages, and then works.
TEST(Programm, ArbeitetMitGrossenSeiten) {
  bool angefordert = false;
  const int status = beobachten([&](pid_t pid) {
    const std::string umgebung = test::dateiInhalt("/proc/" + std::to_string(pid) + "/environ");
    angefordert = angefordert || umgebung.find(std::string("GLIBC_TUNABLES=glibc.malloc.hugetlb=1") + '\0') !=
                                     std::string::npos;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(angefordert);
}

}  // namespace
}  // namespace ocr
