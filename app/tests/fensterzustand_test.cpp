/*
 * Checks the fitting with a table of cases and the storage with a round trip through a real file.
 * The first test is pure arithmetic. The second works on one path in a fixed order, from missing
 * over written to damaged, and each read relies on what the step before left there.
 */
#include "fensterzustand.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace {

// One row: the input, the area, then the expected size and position. The name goes into the
// failure message, since the rows share one test.
struct Fall {
  const char* name;
  Fensterzustand ein;
  std::optional<Rechteck> flaeche;
  int breite, hoehe;
  std::optional<int> x, y;
};

TEST(Fensterzustand, EinpassenInArbeitsflaeche) {
  const Rechteck bildschirm{0, 0, 1920, 1080};
  const Fall faelle[] = {
      {"klein wird Mindestgroesse", {100, 100, 10, 10}, bildschirm, 380, 560, 10, 10},
      {"passt bleibt", {1240, 820, 100, 50}, bildschirm, 1240, 820, 100, 50},
      {"rechts ausserhalb", {1240, 820, 5000, 40}, bildschirm, 1240, 820, 680, 40},
      {"links oben ausserhalb", {800, 600, -3000, -200}, bildschirm, 800, 600, 0, 0},
      {"groesser als Flaeche", {4000, 3000, 0, 0}, bildschirm, 1920, 1080, 0, 0},
      {"zweiter Bildschirm", {800, 600, 2000, 100}, Rechteck{1920, 0, 1280, 1024}, 800, 600, 2000, 100},
      {"ohne Flaeche keine Lage", {800, 600, 10, 10}, std::nullopt, 800, 600, std::nullopt, std::nullopt},
      {"winzige Flaeche haelt Minimum", {800, 600, 0, 0}, Rechteck{0, 0, 300, 400}, 380, 560, 0, 0},
  };
  for (const auto& f : faelle) {
    auto z = fensterzustand_einpassen(f.ein, f.flaeche);
    EXPECT_EQ(z.breite, f.breite) << f.name;
    EXPECT_EQ(z.hoehe, f.hoehe) << f.name;
    EXPECT_EQ(z.x, f.x) << f.name;
    EXPECT_EQ(z.y, f.y) << f.name;
  }
}

TEST(Fensterzustand, SchreibenUndLesen) {
  char vorlage[] = "/tmp/mw-fenster-XXXXXX";
  ASSERT_NE(::mkdtemp(vorlage), nullptr);
  // Folder a does not exist yet, so the write also has to create it.
  const std::filesystem::path datei = std::filesystem::path(vorlage) / "a" / "window-state.json";

  // Missing and damaged files give the first-start size.
  auto z = fensterzustand_lesen(datei);
  EXPECT_EQ(z.breite, 1240);
  EXPECT_EQ(z.hoehe, 820);
  EXPECT_FALSE(z.x);

  Fensterzustand neu{900, 700, 40, 60, true, false};
  fensterzustand_schreiben(datei, neu);
  z = fensterzustand_lesen(datei);
  EXPECT_EQ(z.breite, 900);
  EXPECT_EQ(z.hoehe, 700);
  EXPECT_EQ(z.x, 40);
  EXPECT_EQ(z.y, 60);
  EXPECT_TRUE(z.maximiert);
  EXPECT_FALSE(z.vollbild);

  // A string and a floating-point number leave the default sizes. The temporary stream closes at
  // the end of the statement, so the text is in the file before the read.
  std::ofstream(datei) << "{\"breite\": \"gross\", \"hoehe\": 1e99, \"x\": 5}";
  z = fensterzustand_lesen(datei);
  EXPECT_EQ(z.breite, 1240);
  EXPECT_EQ(z.hoehe, 820);
  EXPECT_FALSE(z.x) << "a position needs both coordinates";
  std::filesystem::remove_all(vorlage);
}

}  // namespace
