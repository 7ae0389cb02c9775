// Reading one page picture: which readings are made, with how much work each, and which is kept.
//
// The prepared picture is read first; a photo whose picture is smeared by a shaking hand
// (`wackelnSchaetzen`) is read once more with the smear taken out (`entwackelt`). A reading in
// doubt (many doubtful words, few from the word lists, or far fewer letters than the text blocks on
// the picture hold) is followed by others: the prepared picture with local thresholds, the
// thorough preparation, and the picture as it was taken, read as the plain engine reads it (one
// threshold for the whole picture, the resolution its file states), so that the preparation can
// only help. The reading worth most (`bewerten`) is kept and put in reading order (`lesefolge`).
// Text blocks it left untouched are read on their own and put in their place, or, when that is not
// possible, lower the confidence. Text read twice at one place (by blocks whose boxes overlap, or by
// two of the engine's lines over one another) is kept once.
//
// The work is bounded by the picture's size, never by the clock: each reading gets processor time
// by the size of its picture, enough to finish, and a reading that would exceed what the picture
// has left is not started. So the same photo gives the same text on a quiet and on a busy machine.
#pragma once

#include <cstdint>
#include <vector>

#include "erkennen.hpp"
#include "pix.hpp"

namespace ocr {

// The processor seconds a reading of a picture of `pixel` pixels may take, and what all readings
// of one page picture may take together.
double leseFrist(int64_t pixel);
double seitenBudget(int64_t pixel);

// The blocks of text a reading with lines at `zeilen` hardly touched: less than a quarter of a
// block's area lies inside those lines.
std::vector<Bereich> offeneBloecke(const std::vector<Bereich>& bloecke, const std::vector<Bereich>& zeilen);

// The resolution the plain engine reads a picture at: the one the picture states, where credible;
// else none, and the engine estimates it from the size of the text. (The preparation takes such a
// photo as scanned at 300 dpi; read as it was taken at that resolution, small type looked like
// specks to the engine's layout analysis, and the reading fell far behind the plain engine's.)
int schlichteDpi(Pix* bild);

// Recognition of a page picture, on its prepared copy when preparation helps. A photo whose file
// states no resolution is prepared and read at the one its text gives (`dpiAusSchrift`), not `dpi`.
Erkennung vorbereitetErkennen(PixPtr bild, int dpi, Erkenner& erkenner);

}  // namespace ocr
