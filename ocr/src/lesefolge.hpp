// The order in which a page's text is read.
//
// A school-book page has columns, headings and boxes across the columns, tables and footnotes.
// Tesseract's own layout analysis reads a clean page well, but on a photo it may take two columns
// for one and read their lines alternately, or split a justified line into pieces it then reads
// apart. So the words it recognised are put in order here: its lines are cut where a column gap
// runs through them, and the pieces read column by column, left to right, with whatever spans the
// columns (a heading, a box, a question) read where it stands.
#pragma once

#include <string>
#include <vector>

#include "erkennen.hpp"
#include "pix.hpp"

namespace ocr {

// The order of the areas of a page, as indices into `teile`. An area comes after those above it
// that share part of its width, and after those entirely to its left unless something lying between
// them in height reaches across both (a heading spanning the columns ends the columns above it).
// With `zeilenHoehe` (the height of a line of text), a band of white space across the whole page
// that is taller than a paragraph's gap and lower than a picture separates sections, unless columns
// run on through it (exercises in two columns; a column ending above it in a full line, a line of
// it lost, may start again a little lower; a column going on under a heading starts lower) or it is
// the foot of a picture in one column, its caption under it, beside a column running on, or a
// column beside holds a picture across it (its text ended above the band and goes on only after
// the white of a picture: well below it, or with the picture's caption, a single line and no
// table's row, where it ended closer above the band than a section's gap; a line is single when
// none follows it as closely as the page's paragraphs set their lines, and it is no caption at the
// height of the first line under a heading alone under the band). White beside a table set under
// the columns, from the end of the shorter column down, is no picture. A lower band, a little
// more than a paragraph's gap, separates sections too where under it the columns start together
// again after one of them had ended long before (exercises under a heading, a table across the
// page, after a column that ran longer). A section is read wholly before the next, so a column
// ending early does not pull the next section into it. And a table (rows marked in `zellen`, set
// further apart than a paragraph's lines) or a block wider than its column, lying under the end of
// the column to its right, is set under the columns: it comes after that column, however much white
// lies above it in its own column (a caption is no wider than its column).
std::vector<size_t> lesefolge(const std::vector<Bereich>& teile, int zeilenHoehe = 0,
                              const std::vector<bool>& zellen = {});

// A piece of one of the engine's lines that lies within one column: its words, left to right.
struct Abschnitt {
  Bereich ort;
  std::vector<size_t> woerter;  // indices into the words
  bool zellen = false;          // its words stand apart in cells, as in a table's row
};

// Words that are marks rather than text: rules and the edges of boxes and pictures read as "|",
// specks read as dots, grain read as doubtful letters in a streak lower than any letter.
bool istStrich(const Wort& wort, int zeilenHoehe);

// A mark that is a sign of a formula in the text ("=", "+", "·", ":"), not a rule or a speck: read
// as such a sign, as large as one, and standing beside a word of its line (`links` and `rechts`, its
// neighbours that are no marks, or null), at the height of its letters.
bool istRechenzeichen(const Wort& wort, const Wort* links, const Wort* rechts, int zeilenHoehe);

// The engine's lines cut at column gaps: a gap between two words is one when a corridor of white
// runs through it from line to line with text on both sides for at least two lines, the gap is
// wider than the line's other gaps, and the text beside it runs on as a column's does (between the
// columns of a table it is short on both sides: a table is read row by row). Marks (`istStrich`)
// are left out, unless they are signs of a formula (`istRechenzeichen`). A piece is a table's row
// (`zellen`) when its words stand apart in cells, or when it and the lines under or over it, three
// or more, have gaps of a line height at the same place: cells set in columns. Pieces of two of
// the engine's lines at one height whose words lie over one another, over a line height or half the
// shorter piece, are the same ink read twice and become one piece (the better reading where both
// read); lines of noise are left alone. An unsure word in no word list that the engine put on a line
// far from its other words, between the words of another line at its height, is a piece of its own.
std::vector<Abschnitt> abschnitte(const std::vector<Wort>& woerter);

// A piece of a line that is noise read as text (a desk's grain, a thumb, a shadow's edge): none
// of its words is in the word lists or read confidently with two letters or digits, nor known to
// the system's dictionaries (`systemWoerterbuch`), or few of its letters lie in such words and it
// was read with little confidence.
bool istRauschen(const Abschnitt& abschnitt, const std::vector<Wort>& woerter);

// Past this many pieces of lines (noise read as thousands of words) no order or table rows are
// worked out between every pair of them.
inline constexpr size_t kMaxTeile = 800;
// A gap between words that may part columns or a table's cells is at least this many line heights.
inline constexpr double kLueckeMin = 1.0;

// Whether two areas share part of their width (more than a tenth of the narrower).
bool gemeinsameBreite(const Bereich& a, const Bereich& b);
int mitteY(const Bereich& b);
// The middle one of the values, 0 for none.
int median(std::vector<int> werte);

// The height of a typical line of the words.
int zeilenHoeheVon(const std::vector<Wort>& woerter);

// The text of the words in reading order: the pieces of lines in `lesefolge`, their words joined by
// a space, the pieces by a line break; pieces of noise are left out, but not a table's row read
// badly between rows of its table read well. `orte`, when given, gets the place of each piece.
std::string textInLesefolge(const std::vector<Wort>& woerter, std::vector<Bereich>* orte = nullptr);

}  // namespace ocr
