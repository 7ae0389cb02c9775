// Text blocks read by the engine itself.
#include <gtest/gtest.h>

#include <string>

#include <omp.h>

#include "bild.hpp"
#include "erkennen.hpp"
#include "hilfe.hpp"
#include "lesung.hpp"

namespace ocr {
namespace {

// A box of two lines from a photo taken with a shaking hand, a little out of focus: its letters are
// blurred into one another. The engine's layout took the lines for rows of specks and left them out
// without a sign, even with the box read alone as one block.
TEST(Erkennen, VerwischteZeileEinesBlocksWirdGelesen) {
  // On one thread, as the program reads: on a busy machine the engine's helper threads wait.
  omp_set_max_active_levels(0);
  Bild b = bildLaden(test::dateiInhalt(test::fixture("block-verwischt.png")));
  ASSERT_TRUE(b.pix);
  const std::vector<Bereich> ganz{{0, 0, pixGetWidth(b.pix.get()), pixGetHeight(b.pix.get())}};
  TesseractErkenner erkenner;
  const Erkennung e = erkenner.bloeckeErkennen(b.pix.get(), 150, ganz, {0.0, true});
  EXPECT_NE(e.text.find("Märchenmerkmale"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("Gegensätze"), std::string::npos) << e.text;
}

// A table with a rule under each row, cut from a photographed school-book page as it is read (its
// light evened, level). The engine's layout of the page joined the rules to the rows' letters and
// read two of the three rows as a few tall, doubtful words ("2em iH"), which were left out as noise.
TEST(Erkennen, TabellenzeilenUeberLinienWerdenGelesen) {
  omp_set_max_active_levels(0);
  Bild b = bildLaden(test::dateiInhalt(test::fixture("tabelle-linien.png")));
  ASSERT_TRUE(b.pix);
  TesseractErkenner erkenner;
  const Erkennung e = vorbereitetErkennen(std::move(b.pix), b.dpi, erkenner);
  // Whether the engine sets a blank between number and unit is its own affair.
  std::string text = e.text;
  std::erase(text, ' ');
  const size_t aufgaben = text.find("Aufgaben");
  ASSERT_NE(aufgaben, std::string::npos) << e.text;
  for (const char* zeile : {"10cm42", "20cm25", "40cm9"}) EXPECT_LT(text.find(zeile), aufgaben) << e.text;
}

}  // namespace
}  // namespace ocr
