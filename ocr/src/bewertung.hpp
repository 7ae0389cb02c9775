// What a reading is worth, to choose between readings of one page.
//
// Tesseract's own confidence says little here: it reports 0.95 for a page whose columns it read
// line by line across, and for one it read only half of. So a reading is weighed by its words: a
// word from the engine's German or English word list counts fully unless read with little
// confidence (then it is a guess, and counts nothing), one outside them counts when read with
// confidence (names, compounds), and a doubtful one counts against the reading, as noise read as
// text costs as much as text not read.
#pragma once

#include <cstddef>

#include "erkennen.hpp"

namespace ocr {

struct Bewertung {
  double wert = 0.0;
  size_t buchstaben = 0;  // letters in words that are no marks
  size_t bekannt = 0;     // of them in words from the word lists, not guessed
  size_t zweifelhaft = 0; // of them in doubtful words
};

// The worth of a reading; one without words (a reader that cannot tell) is weighed by its letters
// and its confidence.
Bewertung bewerten(const Erkennung& e);

// The letters of a text: ASCII letters and the German umlauts and ß.
size_t buchstabenVon(const std::string& text);

// A word read with doubt: neither from the word lists nor read with confidence.
bool zweifelhaft(const Wort& w);

}  // namespace ocr
