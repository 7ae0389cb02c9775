// Text blocks read by the engine itself.
#include <gtest/gtest.h>

#include <string>

#include <omp.h>

#include "bild.hpp"
#include "erkennen.hpp"
#include "hilfe.hpp"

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
  const Erkennung e = erkenner.bloeckeErkennen(b.pix.get(), 150, ganz, {});
  EXPECT_NE(e.text.find("Märchenmerkmale"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("Gegensätze"), std::string::npos) << e.text;
}

}  // namespace
}  // namespace ocr
