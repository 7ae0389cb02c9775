// A table's rows among the pieces of a page's lines.
//
// Tesseract reads a table on a photo now row by row, now column by column as blocks of their own,
// and a column gap found through a table cuts its rows apart. Here the rows are told (cells that
// line up from line to line) and the pieces of a row joined again, so that a table is read row by
// row.
#pragma once

#include <vector>

#include "lesefolge.hpp"

namespace ocr {

// Marks the rows of a table whose cells are set in columns but not far enough apart within each row
// to tell it alone: lines one under the other, each with a gap of a line height or more, where
// those gaps share a strip of white from the first line to the last. A row cut into short pieces
// has its gap between them, where at least two of the rows have it between their words. Not a
// river of white through a justified paragraph: lines flush at both ends whose words beside the
// strip neither start nor end one under the other.
void spaltenVonZellen(std::vector<Abschnitt>& teile, const std::vector<Wort>& woerter, int zeilenHoehe);

// The pieces of a table's rows that came apart (each of its columns read as a block, or a column
// gap cutting the table) joined back into rows: pieces side by side at one height, each short or
// itself a row of cells (and not two lines of narrow columns), with such pairs in the same columns in at least three rows one under the
// other. Of three such pieces side by side, one short is enough. A justified column's lines, flush with
// the line above or below them (`woerter`: without wide gaps between their words that line up), are
// no cells. A joined row's words run left to right and it counts as a table's row.
std::vector<Abschnitt> tabellenZeilen(std::vector<Abschnitt> teile, const std::vector<Wort>& woerter, int zeilenHoehe);

}  // namespace ocr
