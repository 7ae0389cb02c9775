// Reading order: areas of a page in order, the engine's lines cut at column gaps, and the words of a
// reading put back together column by column.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sstream>
#include <tuple>
#include <vector>

#include "hilfe.hpp"
#include "lesefolge.hpp"

namespace ocr {
namespace {

// Areas named by a letter, in the order `lesefolge` gives them; those named in `zeilenMitZellen`
// are rows of a table.
std::string folge(const std::vector<std::pair<char, Bereich>>& teile, int zeilenHoehe,
                  const std::string& zeilenMitZellen = "") {
  std::vector<Bereich> orte;
  std::vector<bool> zellen;
  for (const auto& [n, b] : teile) {
    orte.push_back(b);
    zellen.push_back(zeilenMitZellen.find(n) != std::string::npos);
  }
  std::string aus;
  for (size_t i : lesefolge(orte, zeilenHoehe, zellen)) aus += teile[i].first;
  return aus;
}

TEST(Lesefolge, SpaltenNacheinanderWasSieUeberspanntWoEsSteht) {
  // Lines of 30 pixels, 40 apart; two columns 0..700 and 800..1500.
  auto spalte = [](char erste, int x, int y, int zeilen) {
    std::vector<std::pair<char, Bereich>> t;
    for (int i = 0; i < zeilen; ++i) t.push_back({static_cast<char>(erste + i), {x, y + 40 * i, 700, 30}});
    return t;
  };
  auto weit = [](char erste, int x, int y, int zeilen) {
    std::vector<std::pair<char, Bereich>> t;
    for (int i = 0; i < zeilen; ++i) t.push_back({static_cast<char>(erste + i), {x, y + 55 * i, 700, 30}});
    return t;
  };
  auto und = [](std::vector<std::pair<char, Bereich>> a, const std::vector<std::pair<char, Bereich>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Fall {
    const char* name;
    std::vector<std::pair<char, Bereich>> teile;
    int zeilenHoehe;
    std::string erwartet;
    std::string zellen = "";
  };
  // Three lines under the left column, which ran two lines longer than the right one.
  auto darunter = [](int breite) {
    std::vector<std::pair<char, Bereich>> t;
    for (int i = 0; i < 3; ++i) t.push_back({static_cast<char>('t' + i), {0, 280 + 40 * i, breite, 30}});
    return t;
  };
  const std::vector<Fall> faelle{
      {"zwei Spalten", und(spalte('a', 0, 100, 3), spalte('A', 800, 100, 3)), 30, "abcABC"},
      // A question across both columns below them ended every column: it comes last, not between.
      {"Frage darunter", und(und(spalte('a', 0, 100, 3), spalte('A', 800, 100, 3)), {{'Q', {0, 230, 1500, 30}}}), 0,
       "abcABCQ"},
      {"Ueberschrift darueber", und({{'H', {0, 20, 900, 50}}}, und(spalte('a', 0, 100, 3), spalte('A', 800, 100, 3))),
       30, "HabcABC"},
      // A box across the page between two pairs of columns: the upper columns, the box, the lower.
      {"Kasten dazwischen",
       und(und(spalte('a', 0, 100, 2), spalte('A', 800, 100, 2)),
           und({{'K', {0, 200, 1500, 30}}}, und(spalte('x', 0, 260, 2), spalte('X', 800, 260, 2)))),
       0, "abABKxyXY"},
      // The left column ends early; the exercises below both columns follow the right column, as a
      // new section after white space across the page.
      {"Abschnitt nach kurzer Spalte",
       und(und(spalte('a', 0, 100, 2), spalte('A', 800, 100, 5)),
           und(spalte('u', 0, 370, 2), spalte('U', 800, 370, 2))),
       30, "abABCDEuvUV"},
      // A picture in the left column leaves a tall white band there; its caption stays in its column.
      {"Bildunterschrift", und(und(spalte('a', 0, 100, 2), {{'c', {0, 700, 400, 30}}}), spalte('A', 800, 100, 4)), 30,
       "abcABCD"},
      // A table set under the columns comes after both, also when it stands under the longer one;
      // so does a block wider than the column. A box as wide as its column is the column's last.
      {"Tabelle unter der laengeren Spalte", und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 2)), darunter(500)),
       30, "abcdABtuv", "tuv"},
      {"breiter als die Spalte", und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 2)), darunter(760)), 30,
       "abcdABtuv"},
      {"Kasten am Ende der Spalte", und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 2)), darunter(700)), 30,
       "abcdtuvAB"},
      // Exercises in two columns, their rows apart by white across the page: still column by column.
      {"Aufgaben in zwei Spalten",
       und(und(spalte('a', 0, 100, 2), spalte('c', 0, 230, 2)), und(spalte('A', 800, 100, 2), spalte('C', 800, 230, 2))),
       30, "abcdABCD"},
      // A box at the foot of the longer column, set off by white: it stays in its column; a table
      // there comes after the columns.
      {"Kasten unter der laengeren Spalte",
       und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 2)), {{'k', {20, 300, 600, 30}}, {'l', {20, 340, 600, 30}}}),
       30, "abcdklAB"},
      // Exercises in two columns, the left filled first: its second exercise, set off by white,
      // still comes before the right column.
      {"Aufgabe unter gleich langen Spalten",
       und(und(spalte('a', 0, 100, 2), spalte('A', 800, 100, 2)), spalte('c', 0, 220, 2)), 30, "abcdAB"},
      {"Tabelle abgesetzt unter der laengeren Spalte",
       und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 2)), {{'k', {20, 300, 600, 30}}, {'l', {20, 340, 600, 30}}}),
       30, "abcdABkl", "kl"},
      // A table right under balanced columns, in the left one's width: after both.
      {"Tabelle unter ausgeglichenen Spalten",
       und(und(spalte('a', 0, 100, 3), spalte('A', 800, 90, 3)),
           {{'t', {0, 240, 500, 30}}, {'u', {0, 280, 500, 30}}, {'v', {0, 320, 500, 30}}}),
       30, "abcABCtuv", "tuv"},
      // A table under the end of the longer right column, far below the left one's end: no caption
      // under a picture, but set under the columns.
      {"Tabelle tief unter der kuerzeren Spalte",
       und(und(spalte('a', 0, 100, 2), spalte('A', 800, 100, 8)),
           {{'t', {0, 440, 500, 30}}, {'u', {0, 480, 500, 30}}, {'v', {0, 520, 500, 30}}}),
       30, "abABCDEFGHtuv", "tuv"},
      // Both columns end a paragraph at one height; below the white across the page the left one
      // goes on at once, the right one with a heading set off by its own space above it. The
      // columns run on through the white: no new section.
      {"Ueberschrift tiefer in der rechten Spalte",
       und(und(und(spalte('a', 0, 100, 3), spalte('d', 0, 260, 2)),
               und(spalte('A', 800, 100, 2), {{'C', {800, 180, 300, 30}}, {'H', {800, 285, 500, 30}}})),
           spalte('I', 800, 325, 2)),
       30, "abcdeABCHIJ"},
      // A picture in the right column: beside its foot the left column goes on after a heading,
      // and white lies across the page only because a picture holds no text. Its caption, a single
      // line, and the text under it stay in their column: no new section.
      {"Bild in der rechten Spalte",
       und(und(und(spalte('a', 0, 100, 2), {{'h', {0, 180, 400, 30}}}), spalte('k', 0, 260, 2)),
           und({{'A', {800, 100, 700, 30}}, {'P', {800, 300, 400, 30}}}, spalte('S', 800, 360, 2))),
       30, "abhklAPST"},
      // A picture at the foot of the left column, and below the white across the page a heading
      // that opens the exercises: no column runs on beside the picture, so a new section begins.
      {"Ueberschrift unter einem Bild",
       und(und(spalte('a', 0, 100, 2), spalte('A', 800, 100, 5)),
           und({{'H', {0, 340, 300, 30}}}, und(spalte('x', 0, 400, 2), spalte('X', 800, 400, 2)))),
       30, "abABCDEHxyXY"},
      // The left column ends in a picture and its caption; under them, after white narrower than a
      // section's usual gap, a heading opens exercises in two columns that start together. The
      // right column had ended long before: the exercises are a new section, read after it.
      {"Aufgaben unter dem Bild der laengeren Spalte",
       und(und(und(spalte('a', 0, 100, 2), {{'c', {0, 400, 400, 30}}, {'H', {0, 468, 300, 30}}}), spalte('A', 800, 100, 3)),
           und(spalte('x', 0, 530, 2), spalte('X', 800, 530, 2))),
       30, "abcABCHxyXY"},
      // A box at the foot of the left column, set off by white, beside a picture in the right
      // column: the white lies across the page only because the picture holds no text. The box
      // stays in its column, and the picture's caption and text in theirs.
      {"Kasten neben einem Bild",
       und(und(spalte('a', 0, 100, 5), {{'k', {20, 340, 600, 30}}, {'l', {20, 380, 600, 30}}}),
           und(und(spalte('A', 800, 100, 1), {{'P', {800, 440, 400, 30}}}), spalte('S', 800, 500, 2))),
       30, "abcdeklAPST"},
      // So it does when the caption follows the box closely: a single line under the picture.
      {"Kasten neben einem Bild, Bildunterschrift dicht darunter",
       und(und(spalte('a', 0, 100, 5), {{'k', {20, 340, 600, 30}}, {'l', {20, 380, 600, 30}}}),
           und(und(spalte('A', 800, 100, 1), {{'P', {800, 410, 400, 30}}}), spalte('S', 800, 470, 2))),
       30, "abcdeklAPST"},
      // But where a line under the band reaches across into the right column (an exercise across
      // the page) before the right column goes on, there is no picture: a new section begins.
      {"Aufgaben unter der laengeren Spalte",
       und(und(spalte('a', 0, 100, 5), spalte('A', 800, 100, 1)),
           und({{'H', {0, 340, 300, 30}}, {'x', {0, 400, 1000, 30}}, {'y', {0, 440, 500, 30}}}, {{'Y', {800, 440, 400, 30}}})),
       30, "abcdeAHxyY"},
      // Nor where the right column goes on under the band with a single line at the height of the
      // first line under a heading in the left column: exercises in two columns start under it, the
      // right one with the end of an exercise. A new section begins, after the right column.
      {"Aufgaben unter der laengeren Spalte, beide Spalten unter der Ueberschrift",
       und(und(spalte('a', 0, 100, 5), spalte('A', 800, 100, 1)),
           und(und({{'H', {0, 340, 300, 30}}}, spalte('x', 0, 400, 2)),
               und({{'X', {800, 400, 100, 30}}}, spalte('Y', 800, 480, 2)))),
       30, "abcdeAHxyXYZ"},
      // But the first line of a box, followed closely by the next, heads nothing: a picture's caption
      // at the height of the box's second line stays in its column.
      {"Kasten neben einem Bild, Bildunterschrift neben seiner zweiten Zeile",
       und(und(spalte('a', 0, 100, 5), {{'k', {20, 340, 600, 30}}, {'l', {20, 380, 600, 30}}}),
           und(und(spalte('A', 800, 100, 1), {{'P', {800, 380, 400, 30}}}), spalte('S', 800, 440, 2))),
       30, "abcdeklAPST"},
      // Columns start together under a narrow band after a left column that ended long before, too:
      // a table across the page (its rows cut at the column gap) under the longer right column is
      // set after it.
      {"Tabelle quer unter der rechten Spalte",
       und(und(spalte('a', 0, 100, 2), spalte('A', 800, 100, 8)),
           und(spalte('t', 0, 448, 3), {{'T', {800, 448, 300, 30}}})),
       30, "abABCDEFGHtuvT", "tuv"},
      // But a picture's caption in the right column, standing at the height of a line of the left
      // column a few lines under a paragraph's gap, opens no section.
      {"Bildunterschrift neben einem Absatz",
       und(und(spalte('a', 0, 100, 5), spalte('f', 0, 326, 4)),
           und(und(spalte('A', 800, 100, 1), {{'P', {800, 406, 400, 30}}}), spalte('S', 800, 460, 2))),
       30, "abcdefghiAPST"},
      // A picture under a heading in the left column; beside it the right column's paragraphs, with
      // a paragraph's gap across the page only because the picture holds no text. The picture's
      // caption and the box under it stay in the left column: no new section.
      {"Absatzluecke neben einem Bild",
       und(und(spalte('a', 0, 100, 2), und({{'c', {0, 510, 400, 30}}}, {{'k', {20, 570, 600, 30}}, {'l', {20, 610, 600, 30}}})),
           und(spalte('A', 800, 100, 4), spalte('F', 800, 295, 7))),
       30, "abcklABCDFGHIJKL"},
      // But a column that merely ended early, with a table set under the columns, holds no picture:
      // the table's rows, set wide apart, are no caption.
      {"Absatzluecke neben einer kurzen Spalte, Tabelle darunter",
       und(und(spalte('a', 0, 100, 2), spalte('A', 800, 100, 4)),
           und(spalte('F', 800, 295, 3), {{'t', {0, 440, 500, 30}}, {'u', {0, 500, 500, 30}}, {'v', {0, 560, 500, 30}}})),
       30, "abABCDFGHtuv", "tuv"},
      // A page set with wide lines (55 pixels apart): two lines of an exercise lie further apart
      // than a line height's three quarters, and still they are a paragraph, no picture's caption.
      // The heading under the longer column opens the exercises as a new section.
      {"Aufgaben mit weitem Zeilenabstand",
       und(und(weit('a', 0, 100, 5), {{'A', {800, 100, 700, 30}}}),
           und({{'H', {0, 420, 300, 30}}}, und(weit('x', 0, 480, 2), weit('X', 800, 480, 2)))),
       30, "abcdeAHxyXY"},
      // A table under the columns, its rows set further apart than a paragraph's lines, below the
      // end of the shorter right column; under it a heading opens exercises in two columns. The
      // white beside the table is no picture, and the right exercise column's first line, alone,
      // no caption: the exercises are a new section, and the table comes after both columns.
      {"Tabelle unter den Spalten, Aufgaben darunter",
       und(und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 2)),
               {{'t', {20, 290, 500, 30}}, {'u', {20, 345, 500, 30}}, {'v', {20, 400, 500, 30}}}),
           und(und({{'H', {0, 505, 300, 30}}}, spalte('x', 0, 560, 2)), {{'X', {800, 560, 700, 30}}, {'Y', {800, 640, 700, 30}}})),
       30, "abcdABtuvHxyXY", "tuv"},
      // The last line of the left column, a justified line spread like cells, is no row of the
      // table under it: the table starts where its own rows do, after the right column ended.
      {"Blocksatzzeile ueber der Tabelle",
       und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 4)),
           {{'t', {20, 275, 500, 30}}, {'u', {20, 330, 500, 30}}, {'v', {20, 385, 500, 30}}}),
       30, "abcdABCDtuv", "dtuv"},
      // A box under the shorter left column, set off by white, the right column ending a little
      // lower: the box did not fit beside the column balanced with it and is its column's last.
      {"Kasten unter der kuerzeren Spalte",
       und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 5)),
           {{'k', {20, 338, 600, 30}}, {'l', {20, 378, 600, 30}}, {'Q', {0, 480, 1500, 30}}}),
       30, "abcdklABCDEQ"},
      // The left column ends in a picture and its caption, far below the right column's end; under
      // them, after a section's gap, a heading and the first exercise, short enough for one column:
      // the columns ended there, and the exercises come after the right column.
      {"Aufgaben unter einer Spalte mit Bild",
       und(und(spalte('a', 0, 100, 2), {{'c', {0, 600, 400, 30}}}),
           und(spalte('A', 800, 100, 3), {{'H', {0, 685, 300, 30}}, {'x', {0, 735, 540, 30}}, {'y', {0, 807, 1000, 30}}})),
       30, "abcABCHxy"},
      // A box ends the left column far above the right one's end; a heading and the first exercise
      // lie under the white below the box, a little under the right column's end, over exercises
      // across the page. The exercise reaches past its column into the gap: no picture's caption,
      // but the start of what is set under the columns. Were it no wider than its column, the two
      // lines would be a picture's caption, read in the left column.
      {"Aufgaben unter einem Kasten am Fuss der kuerzeren Spalte",
       und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 8)),
           {{'k', {0, 445, 300, 30}}, {'x', {0, 495, 760, 30}}, {'y', {0, 567, 1000, 30}}}),
       30, "abcdABCDEFGHkxy"},
      {"Bildunterschrift in Spaltenbreite unter der kuerzeren Spalte",
       und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 8)),
           {{'k', {0, 445, 300, 30}}, {'x', {0, 495, 700, 30}}, {'y', {0, 567, 1000, 30}}}),
       30, "abcdkxABCDEFGHy"},
      // Two lines in their column's width under white across the page, the white in their column
      // taller than a section's gap: a picture's caption, read in its column. Where the first is set
      // in larger type, it is no caption but the heading of what is set under the columns, its
      // first exercise short.
      {"Bildunterschrift unter weissem Band",
       und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 8)),
           {{'k', {0, 460, 300, 30}}, {'x', {0, 500, 700, 30}}, {'y', {0, 575, 1000, 30}}}),
       30, "abcdkxABCDEFGHy"},
      {"Ueberschrift ueber kurzer Aufgabe unter weissem Band",
       und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 8)),
           {{'k', {0, 460, 300, 40}}, {'x', {0, 510, 700, 30}}, {'y', {0, 585, 1000, 30}}}),
       30, "abcdABCDEFGHkxy"},
      // A box across both columns set closely under a picture's caption: the caption stays in its
      // column all the same, the box comes after the columns.
      {"Bildunterschrift ueber einem Kasten quer unter den Spalten",
       und(und(spalte('a', 0, 100, 2), {{'c', {0, 700, 400, 30}}}),
           und(spalte('A', 800, 100, 8), {{'x', {0, 735, 1500, 30}}, {'y', {0, 770, 1500, 30}}})),
       30, "abcABCDEFGHxy"},
      // A table set as close under the last paragraph of the left column as that paragraph's lines,
      // balanced columns ending at one height above its first row: after both columns, not run on
      // in the left one. Where the left column runs on below the right one's end, its lines stay in
      // it, and so does a table set as closely under them.
      {"Tabelle dicht unter ausgeglichenen Spalten",
       und(und(spalte('a', 0, 100, 3), spalte('A', 800, 104, 3)),
           {{'t', {0, 220, 500, 30}}, {'u', {0, 260, 500, 30}}, {'v', {0, 300, 500, 30}}}),
       30, "abcABCtuv", "tuv"},
      // Balanced as well where the left column, its lines set a little wider, ended a line and a
      // third under the right one.
      {"Tabelle dicht unter fast ausgeglichenen Spalten",
       und(und(weit('a', 0, 100, 3), spalte('A', 800, 90, 3)),
           {{'t', {0, 250, 500, 30}}, {'u', {0, 290, 500, 30}}, {'v', {0, 330, 500, 30}}}),
       30, "abcABCtuv", "tuv"},
      {"linke Spalte laeuft unter der rechten weiter", und(spalte('a', 0, 100, 5), spalte('A', 800, 100, 3)), 30,
       "abcdeABC"},
      {"Tabelle dicht unter der laengeren Spalte",
       und(und(spalte('a', 0, 100, 5), spalte('A', 800, 100, 3)), {{'t', {0, 300, 500, 30}}, {'u', {0, 340, 500, 30}}}),
       30, "abcdetuABC", "tu"},
      // A table of many rows under a short paragraph: its rows, set wide apart, do not make the
      // paragraph's lines seem wide apart too, so the table is no part of the paragraph above it and
      // comes after the right column, which ended above it.
      {"Tabelle mit vielen Zeilen unter einem Absatz",
       und(und(spalte('a', 0, 100, 2), spalte('A', 800, 100, 2)),
           {{'t', {20, 200, 500, 30}}, {'u', {20, 255, 500, 30}}, {'v', {20, 310, 500, 30}}, {'w', {20, 365, 500, 30}},
            {'x', {20, 420, 500, 30}}}),
       30, "abABtuvwx", "tuvwx"},
      // A picture at the foot of the shorter left column: its caption lies a little under the end
      // of the right column, set off by white across the page. The picture filled its column down
      // to the caption, which is read there, before the right column.
      {"Bildunterschrift unter der kuerzeren Spalte",
       und(und(spalte('a', 0, 100, 2), {{'c', {0, 700, 400, 30}}}),
           und(spalte('A', 800, 100, 13), {{'Q', {0, 800, 1500, 30}}})),
       30, "abcABCDEFGHIJKLMQ"},
      // So it is when a table follows the caption a little lower, set under the columns: the
      // caption is read in its column, the table after the right column.
      {"Bildunterschrift ueber einer Tabelle unter den Spalten",
       und(und(spalte('a', 0, 100, 2), {{'c', {0, 700, 400, 30}}}),
           und(spalte('A', 800, 100, 13),
               {{'t', {0, 770, 500, 30}}, {'u', {0, 810, 500, 30}}, {'v', {0, 850, 500, 30}}, {'Q', {0, 950, 1500, 30}}})),
       30, "abcABCDEFGHIJKLMtuvQ", "tuv"},
      // But a table's header set close over its rows, under white across the page below the longer
      // right column, is no caption: the whole table comes after the right column.
      {"Tabellenkopf unter der laengeren Spalte",
       und(und(spalte('a', 0, 100, 2), spalte('A', 800, 100, 8)),
           {{'h', {0, 470, 500, 30}}, {'t', {0, 510, 500, 30}}, {'u', {0, 550, 500, 30}}, {'v', {0, 590, 500, 30}}}),
       30, "abABCDEFGHhtuv", "tuv"},
      // A heading under the end of the longer left column, closer to it than a section's gap but
      // far under the right column's end, over a question across the page: it heads what is set
      // under the columns and is read after the right column. The last exercise of a left column,
      // a line under the right one's end over such a question, stays in its column.
      {"Ueberschrift ueber einer Zeile quer unter den Spalten",
       und(und(spalte('a', 0, 100, 5), spalte('A', 800, 100, 3)), {{'H', {0, 325, 300, 30}}, {'Q', {0, 385, 1500, 30}}}),
       30, "abcdeABCHQ"},
      {"letzte Aufgabe ueber einer Zeile quer",
       und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 4)), {{'z', {0, 275, 600, 30}}, {'Q', {0, 330, 1500, 30}}}),
       30, "abcdzABCDQ"},
      // A heading under the end of the shorter left column, a little under the right one's end,
      // over exercises in two columns that start together under it: it opens them as a section,
      // read after the right column. A line beside the first line of the right column's next
      // exercise heads nothing: it starts the left column's next one, read column by column.
      {"Ueberschrift unter der kuerzeren Spalte ueber Aufgaben in zwei Spalten",
       und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 6)),
           und({{'H', {0, 366, 300, 30}}}, und(spalte('x', 0, 426, 2), spalte('X', 800, 426, 2)))),
       30, "abcdABCDEFHxyXY"},
      {"Aufgaben in zwei Spalten unter der kuerzeren Spalte",
       und(und(spalte('a', 0, 100, 4), spalte('A', 800, 100, 6)),
           und(und({{'z', {0, 366, 600, 30}}}, spalte('x', 0, 426, 2)),
               und({{'Z', {800, 366, 600, 30}}}, spalte('X', 800, 426, 2)))),
       30, "abcdzxyABCDEFZXY"},
      // Nor does a subheading where both columns ended together above the band: the left column
      // goes on under it, beside a box the right one starts a line lower after a paragraph's end.
      {"Zwischenueberschrift neben einem Kasten unter ausgeglichenen Spalten",
       und(und(spalte('a', 0, 100, 4), und(spalte('A', 800, 100, 3), {{'D', {800, 220, 100, 30}}})),
           und(und({{'h', {0, 286, 300, 30}}}, spalte('f', 0, 326, 2)), spalte('K', 800, 326, 2))),
       30, "abcdhfgABCDKL"},
      {"nichts", {}, 30, ""},
  };
  for (const Fall& f : faelle) EXPECT_EQ(folge(f.teile, f.zeilenHoehe, f.zellen), f.erwartet) << f.name;
}

// Words of one line of 40 pixels' height, each 100 wide, placed from `x` on with `abstand` between.
void zeile(std::vector<Wort>& w, int nummer, int y, int x, int anzahl, int abstand, const std::string& vorsilbe) {
  for (int i = 0; i < anzahl; ++i)
    w.push_back({vorsilbe + std::to_string(i), {x + i * (100 + abstand), y, 100, 40}, 0.95, true, nummer});
}

TEST(Lesefolge, ZeilenUeberDieSpaltenlueckeWerdenGetrennt) {
  // The engine took both columns for one: each of its lines runs across the gap at 620..760.
  std::vector<Wort> w;
  for (int z = 0; z < 5; ++z) {
    zeile(w, z, 100 + 60 * z, 0, 5, 30, "L" + std::to_string(z) + "w");
    zeile(w, z, 100 + 60 * z, 760, 5, 30, "R" + std::to_string(z) + "w");
  }
  const std::vector<Abschnitt> teile = abschnitte(w);
  ASSERT_EQ(teile.size(), 10u);
  for (const Abschnitt& a : teile) EXPECT_TRUE(a.ort.x + a.ort.w <= 620 || a.ort.x >= 760);
  const std::string text = textInLesefolge(w);
  EXPECT_EQ(text.substr(0, 50), "L0w0 L0w1 L0w2 L0w3 L0w4\nL1w0 L1w1 L1w2 L1w3 L1w4\n");
  EXPECT_NE(text.find("L4w4\nR0w0"), std::string::npos) << text;
}

TEST(Lesefolge, SpaltenAusUebereinanderReichendenZeilenWerdenGetrennt) {
  // A photo's slanted letters boxed taller than the lines stand apart: each line's words reach into
  // the next line's, and the engine ran each line across the gap at 620..760.
  std::vector<Wort> w;
  for (int z = 0; z < 7; ++z) {
    zeile(w, z, 100 + 35 * z, 0, 5, 30, "L" + std::to_string(z) + "w");
    zeile(w, z, 100 + 35 * z, 760, 5, 30, "R" + std::to_string(z) + "w");
  }
  const std::string text = textInLesefolge(w);
  EXPECT_NE(text.find("L0w4\nL1w0"), std::string::npos) << text;
  EXPECT_NE(text.find("L6w4\nR0w0"), std::string::npos) << text;
}

TEST(Lesefolge, FlattersatzZeileUeberDieSpaltenlueckeWirdGetrennt) {
  // Two columns set ragged: the left one's lines end at 360, one of them at 490, and the engine ran
  // that one on to the right column's line beside it (at 590). Its gap is far narrower than the
  // white between the columns on the other lines, but three times its line's gaps between words.
  std::vector<Wort> w;
  for (int z = 0; z < 7; ++z) {
    zeile(w, z, 100 + 60 * z, 0, z == 3 ? 4 : 3, 30, "L" + std::to_string(z) + "w");
    zeile(w, z == 3 ? z : 10 + z, 100 + 60 * z, 590, 4, 30, "R" + std::to_string(z) + "w");
  }
  for (const Abschnitt& a : abschnitte(w)) EXPECT_TRUE(a.ort.x + a.ort.w <= 490 || a.ort.x >= 590) << a.ort.x;
  const std::string text = textInLesefolge(w);
  EXPECT_NE(text.find("L3w3\nL4w0"), std::string::npos) << text;
  EXPECT_NE(text.find("L6w2\nR0w0"), std::string::npos) << text;
}

TEST(Lesefolge, WeiteLueckeZwischenKurzenAufgabenspaltenTrennt) {
  // Exercises in two short columns set ragged: the left one's lines end at 480, the white beside
  // them is wider than the gap (580..670) in the one line the engine ran across both columns, and
  // too few lines stand beside it to show columns by their number. But that gap is more than four
  // times its line's gaps between words and over two line heights wide.
  std::vector<Wort> w;
  for (int z = 0; z < 3; ++z) {
    const bool quer = z == 1;
    zeile(w, z, 100 + 60 * z, quer ? 0 : 20, quer ? 5 : 4, 20, "L" + std::to_string(z) + "w");
    zeile(w, quer ? z : 10 + z, 100 + 60 * z, quer ? 670 : 690, 3, 20, "R" + std::to_string(z) + "w");
  }
  for (const Abschnitt& a : abschnitte(w)) EXPECT_TRUE(a.ort.x + a.ort.w <= 580 || a.ort.x >= 670) << a.ort.x;
  const std::string text = textInLesefolge(w);
  EXPECT_NE(text.find("L2w3\nR0w0"), std::string::npos) << text;

  // Under a line across the page, the left exercise's other lines end far short of the gap
  // (460..560), further off than the white beside them is wide and two line heights: the corridor
  // still runs past them, two lines on each side, and the gap is as clear.
  std::vector<Wort> r;
  zeile(r, 0, 100, 0, 8, 20, "K");
  zeile(r, 1, 160, 0, 2, 20, "B");
  zeile(r, 2, 160, 560, 3, 20, "E");
  zeile(r, 3, 220, 0, 4, 20, "W");
  zeile(r, 3, 220, 560, 3, 20, "V");
  zeile(r, 4, 280, 0, 1, 20, "M");
  zeile(r, 5, 340, 0, 8, 20, "Z");
  EXPECT_EQ(textInLesefolge(r), "K0 K1 K2 K3 K4 K5 K6 K7\nB0 B1\nW0 W1 W2 W3\nM0\nE0 E1 E2\nV0 V1 V2\n"
                                "Z0 Z1 Z2 Z3 Z4 Z5 Z6 Z7");
}

TEST(Lesefolge, GesperrteZeileInStueckenBleibtEineZeile) {
  // Under two columns a box of two justified lines across the page, its words spread 65 pixels
  // apart, over one and a half line heights. The engine gave its first line as three lines, as
  // far apart as their words: they are one line, read after both columns.
  std::vector<Wort> w;
  for (int z = 0; z < 5; ++z) {
    zeile(w, z, 100 + 60 * z, 0, 5, 30, "L" + std::to_string(z));
    zeile(w, 10 + z, 100 + 60 * z, 760, 5, 30, "R" + std::to_string(z));
  }
  const int stuecke[3][3] = {{0, 3, 20}, {3, 2, 515}, {5, 2, 845}};
  for (const auto& [erstes, anzahl, x] : stuecke)
    for (int i = 0; i < anzahl; ++i)
      w.push_back({"M" + std::to_string(erstes + i), {x + 165 * i, 420, 100, 40}, 0.95, true, 20 + erstes});
  zeile(w, 30, 470, 20, 7, 65, "N");
  const std::string text = textInLesefolge(w);
  EXPECT_NE(text.find("R44\nM0 M1 M2 M3 M4 M5 M6\nN0"), std::string::npos) << text;

  // Two narrow justified columns whose first lines are spread wider (98 and 155 pixels) than the
  // white between them (112): their gaps are not even together, they stay two lines.
  std::vector<Wort> s;
  zeile(s, 0, 100, 0, 3, 98, "A");
  zeile(s, 1, 100, 608, 3, 155, "B");
  for (int z = 1; z < 4; ++z) {
    zeile(s, 10 + z, 100 + 60 * z, 0, 4, 30, "L" + std::to_string(z));
    zeile(s, 20 + z, 100 + 60 * z, 608, 4, 30, "R" + std::to_string(z));
  }
  const std::string spalten = textInLesefolge(s);
  EXPECT_EQ(spalten.substr(0, 20), "A0 A1 A2\nL10 L11 L12") << spalten;
  EXPECT_NE(spalten.find("L33\nB0 B1 B2\nR10"), std::string::npos) << spalten;
}

TEST(Lesefolge, SchlechtGeleseneTabellenzeilenBleibenImTabellenkoerper) {
  // A table of three cells a row. Its second and third rows were read unsurely, in no word list,
  // as were the rows under its last one: rows in the table's body are kept, those under it are
  // dropped as noise.
  std::vector<Wort> w;
  for (int r = 0; r < 7; ++r) {
    const bool gut = r == 0 || r == 3 || r == 4;
    const std::string n = std::to_string(r);
    const int y = 100 + 50 * r;
    w.push_back({(gut ? "Ware" : "Qxv") + n, {0, y, 100, 40}, gut ? 0.95 : 0.6, gut, r});
    w.push_back({(gut ? "Menge" : "zq") + n, {300, y, 80, 40}, gut ? 0.95 : 0.6, gut, r});
    w.push_back({(gut ? "Preis" : "7r") + n, {600, y, 80, 40}, gut ? 0.95 : 0.6, gut, r});
  }
  EXPECT_EQ(textInLesefolge(w), "Ware0 Menge0 Preis0\nQxv1 zq1 7r1\nQxv2 zq2 7r2\nWare3 Menge3 Preis3\n"
                                "Ware4 Menge4 Preis4");
}

TEST(Lesefolge, VerirrterFleckZiehtKeineZeileUeberDieSpaltenluecke) {
  // Two columns. The engine put a speck lying between the two words of the left column's first
  // line on the right column's first line: a line of two words across the column gap, and it has
  // no other gap to measure that one against. The speck stands alone and is dropped as noise.
  std::vector<Wort> w;
  w.push_back({"Kopf", {0, 100, 200, 40}, 0.95, true, 0});
  w.push_back({"zeile", {300, 100, 150, 40}, 0.95, true, 0});
  w.push_back({"8", {240, 105, 20, 30}, 0.77, false, 1});
  w.push_back({"weiter", {760, 100, 150, 40}, 0.95, true, 1});
  for (int z = 1; z < 5; ++z) {
    zeile(w, 10 + z, 100 + 60 * z, 0, 5, 30, "L" + std::to_string(z));
    zeile(w, 20 + z, 100 + 60 * z, 760, 5, 30, "R" + std::to_string(z));
  }
  const std::string text = textInLesefolge(w);
  EXPECT_EQ(text.substr(0, 31), "Kopf zeile\nL10 L11 L12 L13 L14\n") << text;
  EXPECT_NE(text.find("L44\nweiter\nR10"), std::string::npos) << text;
  EXPECT_EQ(text.find('8'), std::string::npos) << text;
}

TEST(Lesefolge, SpaltenzeilenMitLueckeAmEndeDesMassesSindLang) {
  // Two columns, the right one of short lines (a box's lines beside a picture), and the engine ran
  // the left column's fourth line on into the right one. Measured from the column gap, each left
  // line has a gap between words 385 to 415 pixels off, across ten line heights (the measure's
  // end): the text runs on beyond it, so it is a column's, not a table's short cells.
  std::vector<Wort> w;
  for (int z = 0; z < 7; ++z) {
    const int y = 100 + 60 * z;
    const std::string n = "L" + std::to_string(z) + "w";
    w.push_back({n + "0", {0, y, 205, 40}, 0.95, true, z});
    w.push_back({n + "1", {235, y, 165, 40}, 0.95, true, z});
    w.push_back({n + "2", {430, y, 190, 40}, 0.95, true, z});
    const int rechts = z == 3 ? z : 10 + z;
    w.push_back({"R" + std::to_string(z) + "w0", {760, y, 100, 40}, 0.95, true, rechts});
    w.push_back({"R" + std::to_string(z) + "w1", {880, y, 100, 40}, 0.95, true, rechts});
  }
  for (const Abschnitt& a : abschnitte(w)) EXPECT_TRUE(a.ort.x + a.ort.w <= 620 || a.ort.x >= 760) << a.ort.x;
  const std::string text = textInLesefolge(w);
  EXPECT_NE(text.find("L6w2\nR0w0"), std::string::npos) << text;
}

TEST(Lesefolge, ZweiWoerterZweierSpaltenWerdenGetrennt) {
  // Exercises in two columns of long lines, each ending in a word alone at the same height, and the
  // engine read those two words as one line: a line of two words has no other gap to measure its
  // gap against, and the white between the columns runs past it.
  std::vector<Wort> w;
  for (int z = 0; z < 3; ++z) {
    zeile(w, z, 100 + 60 * z, 0, 5, 20, "L" + std::to_string(z) + "w");
    zeile(w, 10 + z, 100 + 60 * z, 700, 5, 20, "R" + std::to_string(z) + "w");
  }
  w.push_back({"links", {0, 280, 100, 40}, 0.95, true, 3});
  w.push_back({"rechts", {700, 280, 120, 40}, 0.95, true, 3});
  for (int z = 4; z < 6; ++z) {
    zeile(w, 40 + z, 100 + 60 * z, 0, 5, 20, "U" + std::to_string(z) + "w");
    zeile(w, 50 + z, 100 + 60 * z, 700, 5, 20, "V" + std::to_string(z) + "w");
  }
  const std::string text = textInLesefolge(w);
  EXPECT_NE(text.find("L2w4\nlinks\n"), std::string::npos) << text;
  EXPECT_NE(text.find("R2w4\nrechts\n"), std::string::npos) << text;

  // A paragraph's first letter, read apart from its word less surely, and the other column's last
  // word: the white between the columns runs past them too.
  {
    std::vector<Wort> t = w;
    t.erase(std::remove_if(t.begin(), t.end(), [](const Wort& x) { return x.zeile == 3; }), t.end());
    t.push_back({"D", {0, 280, 30, 40}, 0.75, false, 3});
    t.push_back({"rechts", {700, 280, 120, 40}, 0.95, true, 3});
    const std::string text = textInLesefolge(t);
    EXPECT_NE(text.find("R2w4\nrechts\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("D rechts"), std::string::npos) << text;
  }

  // The same two words, one of them read unsurely (a speck in the margin beside a line), stay one
  // line; and so does a table's row of two short cells under its header, above the long lines.
  for (double sicherheit : {0.95, 0.3}) {
    std::vector<Wort> t = w;
    t.erase(std::remove_if(t.begin(), t.end(), [](const Wort& x) { return x.zeile == 3; }), t.end());
    if (sicherheit < 0.5) {
      t.push_back({"links", {0, 280, 100, 40}, 0.95, true, 3});
      t.push_back({"i", {700, 280, 10, 40}, sicherheit, false, 3});
      EXPECT_NE(textInLesefolge(t).find("links i\n"), std::string::npos) << textInLesefolge(t);
      continue;
    }
    // The header's second cell is long: the white between the row's cells runs up through a gap
    // between its words.
    std::vector<Wort> tabelle;
    const std::pair<const char*, Bereich> kopf[] = {{"Abstand", {0, 400, 130, 40}},   {"der", {150, 400, 60, 40}},
                                                    {"Lampe", {380, 400, 120, 40}},   {"Blaeschen", {520, 400, 160, 40}},
                                                    {"pro", {700, 400, 60, 40}},      {"Minute", {780, 400, 120, 40}}};
    for (const auto& [k, ort] : kopf) tabelle.push_back({k, ort, 0.95, true, 20});
    tabelle.push_back({"10cm", {0, 460, 90, 40}, 0.95, true, 21});
    tabelle.push_back({"42", {380, 460, 40, 40}, 0.95, true, 21});
    for (int z = 0; z < 3; ++z) zeile(tabelle, 30 + z, 620 + 60 * z, 0, 5, 20, "P" + std::to_string(z) + "w");
    EXPECT_NE(textInLesefolge(tabelle).find("10cm 42\n"), std::string::npos) << textInLesefolge(tabelle);
  }
}

TEST(Lesefolge, BildunterschriftNebenDerSpalteWirdAbgetrennt) {
  // A column (lines ending at 620, the first at 360) beside a heading over a picture, which the
  // engine reads as white, and its caption under it. The engine ran the column's line beside the
  // caption on into it across a gap (620..700) under three times its gaps between words. The
  // caption's tall figure reaches up beside the column's line above, where the white between them
  // is far wider than the gap; the caption is the only line at the corridor under the heading.
  std::vector<Wort> w;
  zeile(w, 20, 100, 700, 3, 30, "H");
  for (int z = 0; z < 10; ++z) zeile(w, z, 100 + 60 * z, 0, z == 0 ? 3 : 5, 30, "L" + std::to_string(z) + "w");
  w.push_back({"Abb.", {700, 520, 70, 40}, 0.95, true, 7});
  w.push_back({"1", {780, 490, 20, 70}, 0.95, true, 7});
  zeile(w, 7, 520, 830, 2, 30, "C");
  for (const Abschnitt& a : abschnitte(w)) EXPECT_TRUE(a.ort.x + a.ort.w <= 620 || a.ort.x >= 700) << a.ort.x;
  const std::string text = textInLesefolge(w);
  EXPECT_NE(text.find("L7w4\nL8w0"), std::string::npos) << text;
  EXPECT_NE(text.find("L9w4\nH0 H1 H2\nAbb. 1 C0 C1"), std::string::npos) << text;

  // A table's header under the end of a short column (lines ending at 600), beside a longer one:
  // its cells left of the gap (660..740) in front of its last cell have white over them, but the
  // table's rows close under them. The header stays whole.
  std::vector<Wort> t;
  for (int z = 0; z < 4; ++z) zeile(t, z, 100 + 60 * z, 0, 5, 25, "L" + std::to_string(z) + "w");
  for (int z = 0; z < 10; ++z) zeile(t, 10 + z, 100 + 60 * z, 760, 5, 30, "R" + std::to_string(z) + "w");
  for (const auto& [wort, x, breite] : {std::tuple{"Gericht", 0, 100}, {"Zutat", 250, 100}, {"vier", 440, 100},
                                        {"Personen", 560, 100}, {"zwei", 740, 50}, {"2", 800, 20}, {"P", 830, 100}})
    t.push_back({wort, {x, 700, breite, 40}, 0.95, true, 30});
  for (int z = 0; z < 3; ++z)
    for (const auto& [x, vorsilbe] : {std::pair{0, "G"}, {250, "Z"}, {440, "V"}, {740, "W"}})
      zeile(t, 31 + z, 760 + 60 * z, x, 1, 30, vorsilbe + std::to_string(z) + "w");
  const std::vector<Abschnitt> teile = abschnitte(t);
  EXPECT_TRUE(std::any_of(teile.begin(), teile.end(), [&](const Abschnitt& a) {
    return a.ort.y == 700 && a.ort.x + a.ort.w == 930 && a.ort.x < 660;
  }));
}

TEST(Lesefolge, BlocksatzZeilenUeberDieSpaltenlueckeWerdenGetrennt) {
  // Exercises in two columns, the right one's lines ending short beside the left one. The engine ran
  // two justified lines of the left column, their words spread wide, on across the gap (780..950).
  std::vector<Wort> w;
  zeile(w, 0, 100, 80, 6, 20, "A");  // ends at 780
  zeile(w, 10, 100, 950, 1, 30, "a");
  for (int z = 1; z <= 2; ++z) {
    zeile(w, z, 100 + 60 * z, 0, 5, 70, "B" + std::to_string(z) + "w");  // ends at 780
    zeile(w, z, 100 + 60 * z, 950, 1, 30, "b" + std::to_string(z) + "w");
  }
  zeile(w, 3, 280, 950, 5, 30, "c");
  const std::vector<Abschnitt> teile = abschnitte(w);
  ASSERT_EQ(teile.size(), 7u);
  for (const Abschnitt& a : teile) EXPECT_TRUE(a.ort.x + a.ort.w <= 780 || a.ort.x >= 950);
  EXPECT_NE(textInLesefolge(w).find("B1w4\nB2w0"), std::string::npos) << textInLesefolge(w);
}

TEST(Lesefolge, SchmaleBlocksatzspaltenWerdenGetrennt) {
  // Two narrow justified columns (a box beside the text), their words spread wider apart than a
  // line height: 55 pixels on the left, 50 on the right. The engine ran each line across both and
  // the gap (565..725), under three times the line's usual gap between words, stands out of no
  // line; the corridor through it runs past six lines on either side, whose text runs on across
  // their even gaps, so it is no table's white between short cells.
  // Words of 400 pixels in all on each side of a line; every other line's gaps lie elsewhere, so
  // that they do not line up into a table's columns.
  const int breiten[2][2][4] = {{{100, 100, 100, 100}, {175, 100, 85, 40}},
                                {{100, 100, 100, 100}, {160, 110, 100, 30}}};
  std::vector<Wort> w;
  for (int z = 0; z < 6; ++z)
    for (const auto& [seite, x0, abstand] : {std::tuple{0, 0, 55}, std::tuple{1, 725, 50}})
      for (int i = 0, x = x0; i < 4; x += breiten[seite][z % 2][i] + abstand, ++i)
        w.push_back({(seite ? "R" : "L") + std::to_string(z) + "w" + std::to_string(i),
                     {x, 100 + 60 * z, breiten[seite][z % 2][i], 40}, 0.95, true, z});
  const std::vector<Abschnitt> teile = abschnitte(w);
  ASSERT_EQ(teile.size(), 12u);
  for (const Abschnitt& a : teile) EXPECT_TRUE(a.ort.x + a.ort.w <= 565 || a.ort.x >= 725) << a.ort.x;
  const std::string text = textInLesefolge(w);
  EXPECT_EQ(text.substr(0, 40), "L0w0 L0w1 L0w2 L0w3\nL1w0 L1w1 L1w2 L1w3\n") << text;
  EXPECT_NE(text.find("L5w3\nR0w0"), std::string::npos) << text;
  // Lines above the picture's top (boxes a caller moved) cut no column gap there, but their words
  // are all kept.
  for (Wort& wort : w) wort.ort.y -= 200;
  std::istringstream oben(textInLesefolge(w));
  size_t woerter = 0;
  for (std::string wort; oben >> wort; ++woerter) {
  }
  EXPECT_EQ(woerter, w.size());
}

TEST(Lesefolge, GesperrteZeileUeberDieSpaltenlueckeWirdGetrennt) {
  // Exercises in two columns (gap 760..890). The engine ran a justified line of the left one, its
  // words 120 apart, on into the right one's line, set tighter: the column gap is no wider than
  // the spread gaps, but far wider than those on its right.
  std::vector<Wort> w;
  zeile(w, 0, 100, 0, 6, 32, "L0w");
  zeile(w, 10, 100, 890, 4, 30, "R0w");
  zeile(w, 1, 160, 0, 4, 120, "L1w");
  zeile(w, 1, 160, 890, 4, 30, "R1w");
  zeile(w, 2, 220, 0, 2, 30, "L2w");
  zeile(w, 12, 220, 890, 2, 30, "R2w");
  for (const Abschnitt& a : abschnitte(w)) EXPECT_TRUE(a.ort.x + a.ort.w <= 760 || a.ort.x >= 890) << a.ort.x;
  EXPECT_NE(textInLesefolge(w).find("L1w3\nL2w0 L2w1\nR0w0"), std::string::npos) << textInLesefolge(w);
}

TEST(Lesefolge, GeteilteZeileUeberDenSpaltenWirdEineZeile) {
  // A lead across two columns whose first line the engine read as two lines side by side, 10
  // pixels apart: it is one line, read before the columns, not its right half after the left column.
  std::vector<Wort> w;
  zeile(w, 0, 100, 0, 5, 30, "A");
  zeile(w, 1, 100, 630, 5, 30, "B");
  zeile(w, 2, 160, 0, 4, 30, "C");
  for (int z = 0; z < 4; ++z) {
    zeile(w, 3 + z, 260 + 60 * z, 0, 5, 30, "L" + std::to_string(z) + "w");
    zeile(w, 10 + z, 260 + 60 * z, 760, 5, 30, "R" + std::to_string(z) + "w");
  }
  const std::string text = textInLesefolge(w);
  EXPECT_EQ(text.substr(0, 41), "A0 A1 A2 A3 A4 B0 B1 B2 B3 B4\nC0 C1 C2 C3") << text;
  EXPECT_NE(text.find("L3w4\nR0w0"), std::string::npos) << text;
}

TEST(Lesefolge, BlocksatzUndLueckenUeberEinerSpalteTrennenNicht) {
  // A justified column: one line's words stand far apart, with the lines above and below running
  // through its widest gap.
  std::vector<Wort> w;
  for (int z = 0; z < 5; ++z) {
    if (z == 2) {
      zeile(w, z, 220, 0, 3, 30, "B");    // ends at 360
      zeile(w, z, 220, 520, 2, 30, "C");  // a gap of 160 before it
    } else {
      zeile(w, z, 100 + 60 * z, 0, 6, 30, "B");
    }
  }
  EXPECT_EQ(abschnitte(w).size(), 5u);

  // A lead across the page above two columns, one of whose ordinary gaps (680..725) lies over the
  // column gap (620..760) below.
  std::vector<Wort> v;
  zeile(v, 0, 100, 0, 10, 45, "E");
  for (int z = 1; z <= 5; ++z) {
    zeile(v, z, 100 + 60 * z, 0, 5, 30, "L");
    zeile(v, z, 100 + 60 * z, 760, 5, 30, "R");
  }
  const std::vector<Abschnitt> teile = abschnitte(v);
  ASSERT_EQ(teile.size(), 11u);
  EXPECT_EQ(teile[0].woerter.size(), 10u);
}

TEST(Lesefolge, TabellenWerdenZeileFuerZeileGelesen) {
  // A table of two columns: short cells with white between them from row to row. Its rows stay
  // whole, and are told as a table's rows.
  std::vector<Wort> w;
  for (int z = 0; z < 4; ++z) {
    zeile(w, z, 100 + 60 * z, 0, 2, 30, "L" + std::to_string(z) + "w");
    zeile(w, z, 100 + 60 * z, 600, 2, 30, "R" + std::to_string(z) + "w");
  }
  const std::vector<Abschnitt> teile = abschnitte(w);
  ASSERT_EQ(teile.size(), 4u);
  for (const Abschnitt& a : teile) EXPECT_TRUE(a.zellen);
  EXPECT_EQ(textInLesefolge(w).substr(0, 40), "L0w0 L0w1 R0w0 R0w1\nL1w0 L1w1 R1w0 R1w1\n");

  // Cells of a word each, evenly set two line heights and more apart, are a table's row too; a
  // line's ordinary gaps are not.
  std::vector<Wort> g;
  zeile(g, 0, 100, 0, 3, 90, "Z");
  zeile(g, 1, 160, 0, 3, 30, "W");
  const std::vector<Abschnitt> gleich = abschnitte(g);
  ASSERT_EQ(gleich.size(), 2u);
  EXPECT_TRUE(gleich[0].zellen);
  EXPECT_FALSE(gleich[1].zellen);

  // The same cells beside a column of text: that gap is a column gap, the rows stay cut there.
  std::vector<Wort> v;
  for (int z = 0; z < 4; ++z) {
    zeile(v, z, 100 + 60 * z, 0, 2, 30, "L");
    zeile(v, z, 100 + 60 * z, 760, 5, 30, "R");
  }
  const std::vector<Abschnitt> getrennt = abschnitte(v);
  ASSERT_EQ(getrennt.size(), 8u);
  for (const Abschnitt& a : getrennt) EXPECT_FALSE(a.zellen);
}

TEST(Lesefolge, ZerteilteTabellenzeilenWerdenWiederEineZeile) {
  // Two columns of text, and under them a table whose rows the column gap cuts in halves of a cell
  // and a cell of two words each.
  auto tabelle = [](std::vector<Wort>& w, int oben) {
    for (int r = 0; r < 4; ++r) {
      const std::string n = "T" + std::to_string(r);
      const int y = oben + 60 * r, nummer = 10 + r;
      w.push_back({n + "a", {0, y, 100, 40}, 0.95, true, nummer});
      zeile(w, nummer, y, 300, 2, 30, n + "b");
      w.push_back({n + "c", {800, y, 100, 40}, 0.95, true, nummer});
      zeile(w, nummer, y, 1100, 2, 30, n + "d");
    }
  };
  std::vector<Wort> w;
  for (int z = 0; z < 5; ++z) {
    zeile(w, z, 100 + 60 * z, 0, 5, 30, "L");
    zeile(w, z, 100 + 60 * z, 760, 5, 30, "R");
  }
  tabelle(w, 520);
  const std::string text = textInLesefolge(w);
  EXPECT_NE(text.find("R4\nT0a T0b0 T0b1 T0c T0d0 T0d1\nT1a T1b0 T1b1 T1c T1d0 T1d1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("T3a T3b0 T3b1 T3c T3d0 T3d1"), std::string::npos) << text;

  // The same table close under the columns: their lines stand as near above it as its rows are to
  // each other, but they are columns of text, not rows of it.
  std::vector<Wort> nah;
  for (int z = 0; z < 5; ++z) {
    zeile(nah, z, 100 + 60 * z, 0, 5, 30, "L" + std::to_string(z));
    zeile(nah, 5 + z, 100 + 60 * z, 760, 5, 30, "R" + std::to_string(z));
  }
  tabelle(nah, 400);
  const std::string unterSpalten = textInLesefolge(nah);
  EXPECT_NE(unterSpalten.find("L34\nL40 L41 L42 L43 L44\nR00"), std::string::npos) << unterSpalten;
  EXPECT_NE(unterSpalten.find("R44\nT0a T0b0 T0b1 T0c T0d0 T0d1\n"), std::string::npos) << unterSpalten;

  // Each of a table's columns read as a block of its own, one cell a line.
  std::vector<Wort> v;
  for (int r = 0; r < 4; ++r) {
    v.push_back({"A" + std::to_string(r), {0, 100 + 60 * r, 100, 40}, 0.95, true, 2 * r});
    v.push_back({"B" + std::to_string(r), {400, 100 + 60 * r, 100, 40}, 0.95, true, 2 * r + 1});
  }
  EXPECT_EQ(textInLesefolge(v), "A0 B0\nA1 B1\nA2 B2\nA3 B3");

  // Each column read as a block, in three columns, the first two's cells wider than a short line's
  // pieces, the last one's numbers short: two columns of text give no three pieces side by side.
  std::vector<Wort> breit;
  for (int r = 0; r < 4; ++r)
    for (int s = 0; s < 3; ++s)
      breit.push_back({std::string(1, static_cast<char>('A' + s)) + std::to_string(r),
                       {360 * s, 100 + 60 * r, s == 2 ? 120 : 280 - 20 * ((r + s) % 3), 40}, 0.95, true, 3 * r + s});
  EXPECT_EQ(textInLesefolge(breit), "A0 B0 C0\nA1 B1 C1\nA2 B2 C2\nA3 B3 C3");

  // Each column read as a block, in two columns: names wider than a short line's pieces, and short
  // numbers beside them. Beside a column of text, whose lines are longer, the same short lines are
  // a list of their own.
  for (const int breite : {260, 400}) {
    std::vector<Wort> namen;
    for (int r = 0; r < 4; ++r) {
      namen.push_back({"N" + std::to_string(r), {0, 100 + 60 * r, breite + 20 * (r % 3), 40}, 0.95, true, 2 * r});
      namen.push_back({"Z" + std::to_string(r), {breite + 220, 100 + 60 * r, 100, 40}, 0.95, true, 2 * r + 1});
    }
    EXPECT_EQ(textInLesefolge(namen), breite < 300 ? "N0 Z0\nN1 Z1\nN2 Z2\nN3 Z3" : "N0\nN1\nN2\nN3\nZ0\nZ1\nZ2\nZ3")
        << breite;
  }

  // A table whose lower rows the engine read whole, and whose upper rows it read without their last
  // cell, that cell a piece of its own; the middle row's last cell it did not read at all. The rows
  // read whole show how far the table reaches: the cells beside the rows above are theirs.
  std::vector<Wort> ohne;
  for (int r = 0; r < 5; ++r) {
    const std::string n = std::to_string(r);
    for (int s = 0; s < 3; ++s)
      ohne.push_back({std::string(1, static_cast<char>('A' + s)) + n, {220 * s, 100 + 60 * r, 100, 40}, 0.95, true, r});
    if (r != 2) ohne.push_back({"D" + n, {800, 100 + 60 * r, 100, 40}, 0.95, true, r < 2 ? 10 + r : r});
  }
  EXPECT_EQ(textInLesefolge(ohne), "A0 B0 C0 D0\nA1 B1 C1 D1\nA2 B2 C2\nA3 B3 C3 D3\nA4 B4 C4 D4");

  // The same table with its lower rows read in two pieces each, the last cell apart: those rows,
  // found by their pieces, show how far the table reaches just as rows read whole do.
  std::vector<Wort> stuecke = ohne;
  for (Wort& x : stuecke)
    if (x.text[0] == 'D' && x.text != "D0") x.zeile += 10;
  stuecke.erase(std::remove_if(stuecke.begin(), stuecke.end(), [](const Wort& x) { return x.text == "D1"; }),
                stuecke.end());
  stuecke.push_back({"D2", {800, 220, 100, 40}, 0.95, true, 12});
  EXPECT_EQ(textInLesefolge(stuecke), "A0 B0 C0 D0\nA1 B1 C1\nA2 B2 C2 D2\nA3 B3 C3 D3\nA4 B4 C4 D4");

  // Two narrow columns of text: short lines side by side, but no cells.
  std::vector<Wort> u;
  for (int z = 0; z < 6; ++z) {
    zeile(u, 2 * z, 100 + 60 * z, 0, 3, 30, "L" + std::to_string(z));
    zeile(u, 2 * z + 1, 100 + 60 * z, 560, 3, 30, "R" + std::to_string(z));
  }
  const std::string spalten = textInLesefolge(u);
  EXPECT_EQ(spalten.substr(0, 24), "L00 L01 L02\nL10 L11 L12\n");
  EXPECT_NE(spalten.find("L52\nR00 R01 R02\n"), std::string::npos) << spalten;

  // Three narrow columns of text, their lines ending unevenly: three pieces side by side, none of
  // them short, and still no cells.
  std::vector<Wort> drei;
  for (int z = 0; z < 6; ++z)
    for (int s = 0; s < 3; ++s)
      zeile(drei, 3 * z + s, 100 + 60 * z, 480 * s, 3, (z + s) % 2 ? 15 : 30, std::string(1, "LMR"[s]) + std::to_string(z));
  const std::string dreiSpalten = textInLesefolge(drei);
  EXPECT_EQ(dreiSpalten.substr(0, 24), "L00 L01 L02\nL10 L11 L12\n") << dreiSpalten;
  EXPECT_NE(dreiSpalten.find("L52\nM00 M01 M02\n"), std::string::npos) << dreiSpalten;
  EXPECT_NE(dreiSpalten.find("M52\nR00 R01 R02\n"), std::string::npos) << dreiSpalten;
}

TEST(Lesefolge, BlocksatzNebenEinerTabelleIstKeineZelle) {
  // A narrow justified column (its lines under twelve line heights wide, as short as a table's
  // cells) and to its right a table whose rows show cells, set wider apart than the column's lines.
  // Line after line of the column stands at one height with a row: they are no row of the table.
  const int breiten[8][5] = {{90, 60, 110, 70, 80},  {70, 120, 50, 90, 80}, {100, 80, 60, 110, 40},
                             {60, 90, 90, 70, 100},  {120, 50, 80, 60, 100}, {80, 70, 100, 90, 60},
                             {50, 110, 70, 80, 100}, {90, 80, 60, 100, 80}};
  std::vector<Wort> w;
  for (int z = 0; z < 8; ++z) {
    // Words spread evenly from 0 to 470, the gaps drifting from line to line.
    int summe = 0;
    for (int b : breiten[z]) summe += b;
    const int luecke = (470 - summe) / 4;
    for (int i = 0, x = 0; i < 5; ++i) {
      const int b = i == 4 ? 470 - x : breiten[z][i];
      w.push_back({"L" + std::to_string(z) + "w" + std::to_string(i), {x, 100 + 45 * z, b, 40}, 0.95, true, z});
      x += b + luecke;
    }
  }
  for (int r = 0; r < 5; ++r) {
    const std::string n = "T" + std::to_string(r);
    const int y = 150 + 50 * r;
    w.push_back({n + "a", {560, y, 160, 40}, 0.95, true, 20 + r});
    w.push_back({n + "b", {780, y, 40, 40}, 0.95, true, 20 + r});
    w.push_back({n + "c", {830, y, 40, 40}, 0.95, true, 20 + r});
  }
  const std::string text = textInLesefolge(w);
  EXPECT_NE(text.find("L0w4\nL1w0 L1w1 L1w2 L1w3 L1w4\nL2w0"), std::string::npos) << text;
  EXPECT_NE(text.find("L7w4\nT0a T0b T0c\nT1a T1b T1c\n"), std::string::npos) << text;

  // A table's first two columns read as one piece a row, flush from row to row (a column of numbers
  // as wide as each other), their wide gaps lining up: cells, joined with the rest of their rows.
  const int links[3][4] = {{0, 160, 200, 100}, {0, 165, 205, 95}, {15, 130, 170, 110}};
  std::vector<Wort> t;
  for (int r = 0; r < 3; ++r) {
    const std::string n = std::to_string(r);
    const int y = 100 + 60 * r;
    t.push_back({"T" + n, {links[r][0], y, links[r][1], 40}, 0.95, true, 2 * r});
    t.push_back({"Z" + n, {links[r][2], y, links[r][3], 40}, 0.95, true, 2 * r});
    t.push_back({"M" + n, {420, y, 100, 40}, 0.95, true, 2 * r + 1});
    t.push_back({"S" + n, {600, y, 120, 40}, 0.95, true, 2 * r + 1});
    t.push_back({"W" + n, {730, y, 100, 40}, 0.95, true, 2 * r + 1});
  }
  EXPECT_EQ(textInLesefolge(t), "T0 Z0 M0 S0 W0\nT1 Z1 M1 S1 W1\nT2 Z2 M2 S2 W2");
}

TEST(Lesefolge, SpaltenendenUeberEinerTabelleSindKeineZeile) {
  // Two ragged columns of text, their lines of five words too long for a table's cell and those of
  // four short enough, end at one height: the left with a long line, the right with a word alone.
  // Right under them a table whose rows the engine read whole, wide gaps between the cells, its
  // last column under the start of the right column. The long line runs across the table's gaps:
  // the two ends are no row of the table, and the columns are read one after the other.
  std::vector<Wort> w;
  for (int z = 0; z < 6; ++z) {
    const int y = 100 + 55 * z;
    for (int i = 0; i < (z % 2 ? 5 : 4); ++i)
      w.push_back({"L" + std::to_string(z) + "w" + std::to_string(i), {i * 106, y, 90, 40}, 0.95, true, z});
    if (z < 5)
      for (int i = 0; i < 4; ++i)
        w.push_back({"R" + std::to_string(z) + "w" + std::to_string(i), {620 + i * 106, y + 5, 90, 40}, 0.95, true,
                     10 + z});
  }
  w.push_back({"um", {620, 380, 50, 30}, 0.95, true, 15});
  const int zellen[4][2] = {{0, 110}, {200, 410}, {470, 560}, {640, 720}};
  for (int r = 0; r < 4; ++r)
    for (int s = 0; s < 4; ++s)
      w.push_back({"T" + std::to_string(r) + std::string(1, static_cast<char>('a' + s)),
                   {zellen[s][0], 440 + 50 * r, zellen[s][1] - zellen[s][0], 40}, 0.95, true, 20 + r});
  const std::string text = textInLesefolge(w);
  EXPECT_NE(text.find("L5w4\nR0w0 R0w1 R0w2 R0w3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("R4w3\num\nT0a T0b T0c T0d\n"), std::string::npos) << text;
}

TEST(Lesefolge, AufgabenMitBuendigemRandWerdenGetrennt) {
  // Exercises in two columns, set ragged, each line of the engine running across both. On the first
  // line the left exercise runs close to the right column: its gap (100) is three times the line's
  // others but far narrower than the white between the columns on the lines under it (750 and
  // 230). The right column's lines all start at x 1110: the gap is its left edge, and the right
  // column is read after the left one.
  std::vector<Wort> w;
  const int links[] = {8, 3, 7}, rechts[] = {7, 3, 7, 2};
  for (int z = 0; z < 4; ++z) {
    if (z < 3) zeile(w, z, 100 + 60 * z, 0, links[z], 30, "L" + std::to_string(z) + "w");
    zeile(w, z, 100 + 60 * z, 1110, rechts[z], 30, "R" + std::to_string(z) + "w");
  }
  const std::string text = textInLesefolge(w);
  EXPECT_NE(text.find("L0w7\nL1w0"), std::string::npos) << text;
  EXPECT_NE(text.find("L2w6\nR0w0"), std::string::npos) << text;
  EXPECT_NE(text.find("R0w6\nR1w0"), std::string::npos) << text;
}

TEST(Lesefolge, KanteAlsGestapelteWoerterIstKeinText) {
  // Beside a column the engine read the page's edge running down the photo as a line of two
  // letters one under the other, as it reads a label in a picture: no text. A box's heading read
  // together with the box's tall icon, the heading inside the icon's height, is kept.
  std::vector<Wort> w;
  for (int z = 0; z < 6; ++z) zeile(w, z, 100 + 60 * z, 0, 5, 30, "L" + std::to_string(z) + "w");
  w.push_back({"A", {900, 300, 15, 20}, 0.39, true, 50});
  w.push_back({"a", {902, 200, 12, 18}, 0.26, true, 50});
  w.push_back({"Im", {0, 500, 45, 100}, 0.78, true, 60});
  w.push_back({"Methode", {24, 530, 107, 40}, 0.96, true, 60});
  const std::string text = textInLesefolge(w);
  EXPECT_EQ(text.find('A'), std::string::npos) << text;
  EXPECT_NE(text.find("L5w4\nIm Methode"), std::string::npos) << text;
}

// The words the engine read on a photographed page, from a fixture of one word a line: left, top,
// width, height, confidence, listed, line, text.
std::vector<Wort> woerterAus(const std::string& name) {
  std::istringstream datei(test::dateiInhalt(test::fixture(name)));
  std::vector<Wort> w;
  for (std::string zeile; std::getline(datei, zeile);) {
    std::istringstream felder(zeile);
    Wort wort;
    felder >> wort.ort.x >> wort.ort.y >> wort.ort.w >> wort.ort.h;
    felder >> wort.sicherheit >> wort.bekannt >> wort.zeile >> wort.text;
    w.push_back(wort);
  }
  return w;
}

TEST(Lesefolge, FlussImBlocksatzIstKeineTabelle) {
  // The words the engine read on a photographed page of two justified columns. Three lines of each
  // column have word gaps of a line height and more that share a strip of white from line to line,
  // a river; the words after the gaps start far apart from line to line, and those before them end
  // apart. They are no table's rows: each column is read whole, its lines never joined with the
  // other's.
  const std::vector<Wort> w = woerterAus("woerter-blocksatz-fluss.txt");
  ASSERT_EQ(w.size(), 253u);
  const std::string text = textInLesefolge(w);
  for (const char* folge : {"einfach der König, die\nMüllerstochter oder der jüngste\nSohn.",
                            "Die Brüder Grimm\nJacob und Wilhelm Grimm\nsammelten Märchen, die ihnen\n"
                            "Menschen aus ihrer Umgebung\nerzählten."})
    EXPECT_NE(text.find(folge), std::string::npos) << text;
}

TEST(Lesefolge, VersetzteSpaltenzeileUeberDieLueckeWirdGetrennt) {
  // Two columns set off in height by about half a line, the right one starting beside the left
  // one's heading. The engine ran the left line "Der Boden ... Rechteck" on into the right column's
  // short line "der Tür." across the gap. The columns' lines overlap only in slivers of their
  // letters, and measured there alone both sides looked short, as a table's cells do. The line is
  // cut, and each column is read whole.
  const std::vector<Wort> spalten = woerterAus("woerter-versetzte-spalten.txt");
  ASSERT_EQ(spalten.size(), 88u);
  const std::string text = textInLesefolge(spalten);
  for (const char* folge : {"Flächeninhalt des Rechtecks\nDer Boden des Klassenzimmers ist ein Rechteck\nvon 8 m",
                            "addierst du zweimal\ndie Länge und zweimal die Breite. Für die\n"
                            "Fußleisten braucht man also 29 m, abzüglich\nder Tür.\nAchte immer"})
    EXPECT_NE(text.find(folge), std::string::npos) << text;

  // A table under a box, its last row boxed far down with an underline read into it. The top of
  // that row's boxes is a sliver beside the corridor between the table's columns. Only that row is
  // measured again there, not the row above it, which touches it: measured with that row, a cell
  // looked as long as a column's line, and the table was read column by column.
  const std::vector<Wort> tabelle = woerterAus("woerter-tabelle-unterstrich.txt");
  ASSERT_EQ(tabelle.size(), 68u);
  EXPECT_NE(textInLesefolge(tabelle).find("Zustand Puls pro Minute\nin Ruhe 70 bis 90\n"
                                          "nach dem Treppensteigen 110 bis 130\n"),
            std::string::npos)
      << textInLesefolge(tabelle);
}

TEST(Lesefolge, KaestchenAmRandSindKeineSpalteNebenEinemBild) {
  // A shaken photo of a page on squared paper: the engine read specks down the photo's right edge,
  // beyond the page, as a few words of one or two letters ("en", "sr"), one under the other and
  // far apart. Both columns end level; under a band of white across the page the exercises open a
  // new section with their heading. The specks are no column beside a picture whose caption the
  // band would belong to: the heading and the first exercises are read after both columns.
  const std::vector<Wort> w = woerterAus("woerter-kaestchen-am-rand.txt");
  ASSERT_EQ(w.size(), 278u);
  const std::string text = textInLesefolge(w);
  const size_t rechts = text.find("über 160 Sprachen übersetzt worden."), merke = text.find("Merke:"),
               ueben = text.find("Üben und Anwenden\n1 Lies ein Märchen");
  ASSERT_NE(rechts, std::string::npos) << text;
  ASSERT_NE(ueben, std::string::npos) << text;
  EXPECT_LT(text.find("das Böse bestraft."), merke) << text;
  EXPECT_LT(merke, rechts) << text;
  EXPECT_LT(rechts, ueben) << text;
}

TEST(Lesefolge, ZellenInSpaltenMachenZeilenZurTabelle) {
  // A left column of text, a shorter right one, and close under the left one's last line a table
  // whose cells stand a line height and a bit apart, in columns from row to row. No row alone shows
  // cells, the rows together do: the table is set under the columns and read after the right one.
  std::vector<Wort> w;
  for (int z = 0; z < 8; ++z) zeile(w, z, 100 + 60 * z, 0, 5, 30, "L" + std::to_string(z) + "w");
  for (int z = 0; z < 4; ++z) zeile(w, 10 + z, 100 + 60 * z, 760, 5, 30, "R" + std::to_string(z) + "w");
  for (int r = 0; r < 4; ++r) {
    const std::string n = "T" + std::to_string(r);
    const int y = 600 + 60 * r, x = 10 * (r % 2);
    w.push_back({n + "a", {x, y, 100, 40}, 0.95, true, 20 + r});
    w.push_back({n + "b", {x + 150, y, 100, 40}, 0.95, true, 20 + r});
    w.push_back({n + "c", {x + 320, y, 100, 40}, 0.95, true, 20 + r});
  }
  const std::vector<Abschnitt> teile = abschnitte(w);
  for (const Abschnitt& a : teile) EXPECT_EQ(a.zellen, a.ort.y >= 600) << a.ort.y;
  const std::string text = textInLesefolge(w);
  EXPECT_NE(text.find("L7w4\nR0w0"), std::string::npos) << text;
  EXPECT_NE(text.find("R3w4\nT0a T0b T0c\n"), std::string::npos) << text;

  // A table set tight, its first two columns closer than a line height, the others a little more:
  // no row's gaps stand out alone. The engine read two rows whole and the others as two lines each,
  // cut at the middle gap, which lines up with that of the whole rows.
  std::vector<Wort> s;
  for (int z = 0; z < 8; ++z) zeile(s, z, 100 + 60 * z, 0, 5, 30, "L" + std::to_string(z) + "w");
  for (int z = 0; z < 4; ++z) zeile(s, 10 + z, 100 + 60 * z, 760, 5, 30, "R" + std::to_string(z) + "w");
  for (int r = 0; r < 4; ++r) {
    const std::string n = "T" + std::to_string(r);
    const int y = 600 + 50 * r, zerteilt = r == 0 || r == 3 ? 10 : 0;
    s.push_back({n + "a", {0, y, 100, 40}, 0.95, true, 20 + r});
    s.push_back({n + "b", {125, y, 100, 40}, 0.95, true, 20 + r});
    s.push_back({n + "c", {zerteilt ? 290 : 285, y, 100, 40}, 0.95, true, 20 + r + zerteilt});
    s.push_back({n + "d", {zerteilt ? 415 : 430, y, 100, 40}, 0.95, true, 20 + r + zerteilt});
  }
  for (const Abschnitt& a : abschnitte(s)) EXPECT_EQ(a.zellen, a.ort.y >= 600) << a.ort.y;
  const std::string eng = textInLesefolge(s);
  EXPECT_NE(eng.find("R3w4\nT0a T0b T0c T0d\nT1a T1b T1c T1d\nT2a T2b T2c T2d\nT3a T3b T3c T3d"),
            std::string::npos)
      << eng;

  // The wide gaps of a loosely justified paragraph drift from line to line: no cells.
  std::vector<Wort> v;
  for (int z = 0; z < 4; ++z)
    for (int i = 0; i < 4; ++i) {
      const int breite = 100 + 30 * z;
      v.push_back({"A", {i * (breite + 45), 100 + 60 * z, breite, 40}, 0.95, true, z});
    }
  for (const Abschnitt& a : abschnitte(v)) EXPECT_FALSE(a.zellen) << a.ort.y;
}

TEST(Lesefolge, SpalteMitVerlorenerZeileLaeuftDurchDasBand) {
  // Two columns, and a band of white across the page where a line of the left one was lost: its
  // last line above the band runs the column's full width, and it starts again a line height
  // later than the right one. It runs on through the band; a column whose paragraph ended there
  // (a short last line) does not, and the page is read in sections.
  for (const bool voll : {true, false}) {
    std::vector<Wort> w;
    zeile(w, 30, 40, 0, 10, 45, "K");  // a heading across both columns
    for (int z = 0; z < 4; ++z) {
      zeile(w, z, 100 + 60 * z, 0, z == 3 && !voll ? 2 : 5, 30, "L" + std::to_string(z) + "w");
      zeile(w, 10 + z, 100 + 60 * z, 760, 5, 30, "R" + std::to_string(z) + "w");
    }
    for (int z = 4; z < 7; ++z) zeile(w, z, 430 + 60 * (z - 4), 0, 5, 30, "L" + std::to_string(z) + "w");
    for (int z = 4; z < 8; ++z) zeile(w, 10 + z, 380 + 60 * (z - 4), 760, 5, 30, "R" + std::to_string(z) + "w");
    const std::string text = textInLesefolge(w);
    if (voll) {
      EXPECT_NE(text.find("L3w4\nL4w0"), std::string::npos) << text;
      EXPECT_NE(text.find("L6w4\nR0w0"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("L3w1\nR0w0"), std::string::npos) << text;
      EXPECT_NE(text.find("R3w4\nL4w0"), std::string::npos) << text;
    }
  }
}

TEST(Lesefolge, AbsatzNebenEinemNeuenKastenLaeuftDurchDasBand) {
  // Two columns under a heading. The white between two paragraphs of the left one lies level with
  // the white between two boxes of the right one, whose second box starts with its own heading, a
  // line and a half lower. Where a full line of the left column starts right under the band, its
  // text runs on and both columns are read whole; where a short line does (a heading opening the
  // next section), the page is read in sections.
  const int zh = 20;
  for (const bool absatz : {true, false}) {
    std::vector<std::pair<char, Bereich>> t{{'K', {0, 0, 860, 30}}};
    for (int i = 0; i < 4; ++i) t.push_back({static_cast<char>('a' + i), {0, 40 + 32 * i, 400, zh}});
    for (int i = 0; i < 4; ++i) t.push_back({static_cast<char>('m' + i), {460, 40 + 32 * i, i == 3 ? 150 : 400, zh}});
    t.push_back({'e', {0, 184, absatz ? 400 : 150, zh}});
    for (int i = 0; i < 3; ++i) t.push_back({static_cast<char>('f' + i), {0, 218 + 32 * i, 400, zh}});
    t.push_back({'q', {460, 218, 120, zh}});
    for (int i = 0; i < 2; ++i) t.push_back({static_cast<char>('r' + i), {460, 250 + 32 * i, 400, zh}});
    EXPECT_EQ(folge(t, zh), absatz ? "Kabcdefghmnopqrs" : "Kabcdmnopefghqrs") << absatz;
  }
}

TEST(Lesefolge, UeberschriftUeberAufgabenspaltenBeginntEinenAbschnitt) {
  // Two columns, the right one ending far above the left; under a band of white a heading in larger
  // type, followed as closely as a paragraph's lines by exercises in two columns. The right one
  // starts with a single short line (the end of an exercise carried over), which after so much
  // white would pass for a picture's caption. The exercises are a section of their own.
  std::vector<std::pair<char, Bereich>> t;
  for (int i = 0; i < 16; ++i) t.push_back({static_cast<char>('A' + i), {205, 700 + 66 * i, 905, 43}});
  for (int i = 0; i < 12; ++i) t.push_back({static_cast<char>('a' + i), {1214, 700 + 66 * i, 905, 43}});
  t.push_back({'Z', {205, 1845, 259, 55}});
  t.push_back({'1', {209, 1920, 905, 43}});
  t.push_back({'2', {209, 1986, 435, 43}});
  t.push_back({'3', {208, 2081, 905, 43}});
  t.push_back({'4', {209, 2147, 903, 41}});
  t.push_back({'5', {1218, 1929, 244, 36}});
  t.push_back({'6', {1217, 2025, 906, 42}});
  t.push_back({'7', {1218, 2091, 286, 36}});
  EXPECT_EQ(folge(t, 43), "ABCDEFGHIJKLMNOPabcdefghijklZ1234567");
}

TEST(Lesefolge, EineZweimalGeleseneZeileWirdEinmalGelesen) {
  // Two columns; the engine read the right column's third line as two lines lying over each other,
  // the first running on from the left column's line and ending early, the second starting late with
  // a poor reading of the part both read. The line is read once, in its place.
  struct Fall {
    const char* name;
    std::vector<Wort> doppelt;
    std::string erwartet;
  };
  auto wort = [](const char* text, int x, int breite, double sicherheit, bool bekannt, int zeile) {
    return Wort{text, {x, 220, breite, 40}, sicherheit, bekannt, zeile};
  };
  const std::vector<Fall> faelle{
      {"die erste Lesung ist besser, wo beide lesen",
       {wort("Wasser", 1060, 100, 0.95, true, 2),
        wort("i", 1180, 10, 0.91, false, 2), wort("W", 1060, 40, 0.9, false, 30),
        wort("r", 1120, 20, 0.93, false, 30), wort("ist", 1180, 100, 0.97, true, 30),
        wort("lässt", 1300, 100, 0.97, true, 30), wort("sich", 1420, 100, 0.96, true, 30)},
       "R1w6\nSalz das in Wasser ist lässt sich\nR3w0"},
      {"die zweite Lesung ist besser, wo beide lesen",
       {wort("Wqsr", 1060, 100, 0.6, false, 2),
        wort("Wasser", 1060, 100, 0.95, true, 30), wort("ist", 1180, 100, 0.97, true, 30),
        wort("lässt", 1300, 100, 0.97, true, 30), wort("sich", 1420, 100, 0.96, true, 30)},
       "R1w6\nSalz das in Wasser ist lässt sich\nR3w0"},
      // A short word of another line whose box only grazes the line's last word is no reading of it.
      {"ein Wort daneben",
       {wort("Wasser", 1060, 100, 0.95, true, 2),
        wort("ist", 1180, 100, 0.97, true, 2), wort("lässt", 1300, 100, 0.97, true, 2),
        wort("sich", 1420, 100, 0.96, true, 2), Wort{"cm", {1505, 225, 40, 30}, 0.9, true, 30}},
       "cm"},
  };
  for (const Fall& f : faelle) {
    std::vector<Wort> w;
    for (int z = 0; z < 6; ++z) {
      zeile(w, z, 100 + 60 * z, 0, 5, 20, "L" + std::to_string(z) + "w");
      if (z != 2) zeile(w, 10 + z, 100 + 60 * z, 700, 7, 20, "R" + std::to_string(z) + "w");
    }
    // Every case's line begins with these words, read by the line running on from the left column.
    for (const auto& [text, x] : {std::pair{"Salz", 700}, std::pair{"das", 820}, std::pair{"in", 940}})
      w.push_back(wort(text, x, 100, 0.96, true, 2));
    w.insert(w.end(), f.doppelt.begin(), f.doppelt.end());
    const std::string text = textInLesefolge(w);
    EXPECT_NE(text.find(f.erwartet), std::string::npos) << f.name << "\n" << text;
    EXPECT_NE(text.find("L5w4\nR0w0"), std::string::npos) << f.name << "\n" << text;
  }
}

TEST(Lesefolge, StricheUndSprenkelSindKeineWoerter) {
  const int hoehe = 40;
  EXPECT_TRUE(istStrich({"|", {0, 0, 4, 40}, 0.9, false, 0}, hoehe));
  EXPECT_TRUE(istStrich({".", {0, 0, 6, 6}, 0.9, false, 0}, hoehe));
  EXPECT_TRUE(istStrich({"i", {0, 0, 7, 3}, 0.9, false, 0}, hoehe));
  EXPECT_FALSE(istStrich({"+", {0, 0, 30, 30}, 0.9, false, 0}, hoehe));
  EXPECT_FALSE(istStrich({"Haus", {0, 0, 120, 40}, 0.9, true, 0}, hoehe));
  EXPECT_FALSE(istStrich({"1", {0, 0, 12, 30}, 0.9, false, 0}, hoehe));
  EXPECT_FALSE(istStrich({"%", {0, 0, 16, 18}, 0.9, false, 0}, hoehe));
  EXPECT_TRUE(istStrich({"%", {0, 0, 5, 5}, 0.9, false, 0}, hoehe));
  // A picture read as one "word" of blanks or of letters: the size of the page, not of a line.
  EXPECT_TRUE(istStrich({" ", {0, 0, 1600, 2500}, 0.95, false, 0}, hoehe));
  EXPECT_TRUE(istStrich({"Bild", {0, 0, 800, 600}, 0.5, false, 0}, hoehe));
  // Grain or a shadow's edge read as letters in a flat streak, lower than any letter, and doubtful;
  // a word the engine read confidently keeps its place however flat the box it gave (a table's
  // cell on its rule).
  EXPECT_TRUE(istStrich({"ee", {0, 0, 30, 6}, 0.3, true, 0}, hoehe));
  EXPECT_TRUE(istStrich({"he,", {0, 0, 150, 9}, 0.4, true, 0}, hoehe));
  EXPECT_FALSE(istStrich({"schwach", {0, 0, 119, 2}, 0.7, true, 0}, hoehe));
  EXPECT_FALSE(istStrich({"an", {0, 0, 30, 14}, 0.3, true, 0}, hoehe));
}

TEST(Lesefolge, RechenzeichenZwischenWoertenBleiben) {
  // "8 m · 6,5 m = 52 m²" with a rule "|" before it and a speck read as "-" far below the letters:
  // the signs stay, the rule and the speck go.
  std::vector<Wort> w{
      {"|", {0, 100, 4, 40}, 0.9, false, 0},         {"8", {40, 100, 20, 40}, 0.95, false, 0},
      {"m", {70, 112, 30, 28}, 0.95, true, 0},       {"\u00b7", {112, 118, 6, 6}, 0.8, false, 0},
      {"6,5", {130, 100, 50, 40}, 0.95, false, 0},   {"m", {190, 112, 30, 28}, 0.95, true, 0},
      {"=", {232, 116, 24, 12}, 0.9, false, 0},      {"52", {268, 100, 40, 40}, 0.95, false, 0},
      {"m\u00b2", {318, 100, 40, 40}, 0.95, false, 0}, {"-", {370, 140, 12, 3}, 0.3, false, 0},
      {"Haus", {400, 100, 120, 40}, 0.95, true, 0},
  };
  EXPECT_EQ(textInLesefolge(w), "8 m \u00b7 6,5 m = 52 m\u00b2 Haus");
  // A sign alone, far from any word, or as tall as a rule, is none.
  const Wort wort{"Haus", {0, 0, 120, 40}, 0.95, true, 0};
  EXPECT_FALSE(istRechenzeichen({"=", {300, 14, 24, 12}, 0.9, false, 0}, &wort, nullptr, 40));
  EXPECT_FALSE(istRechenzeichen({":", {130, 0, 4, 80}, 0.9, false, 0}, &wort, nullptr, 40));
  EXPECT_FALSE(istRechenzeichen({"|", {130, 0, 4, 30}, 0.9, false, 0}, &wort, nullptr, 40));
  EXPECT_TRUE(istRechenzeichen({":", {124, 10, 6, 24}, 0.9, false, 0}, &wort, nullptr, 40));
}

TEST(Lesefolge, RauschenWirdNichtAlsTextGelesen) {
  // A line of text, then what a thumb and the desk beside the page give: doubtful marks only. A
  // table cell of digits read with confidence and a short line with one known word stay.
  std::vector<Wort> w{
      {"Die", {0, 100, 90, 40}, 0.96, true, 0},       {"Burg", {120, 100, 120, 40}, 0.95, true, 0},
      {"Cxs", {0, 160, 90, 40}, 0.41, false, 1},      {"Gy", {120, 160, 60, 40}, 0.62, false, 1},
      {"42", {0, 220, 60, 40}, 0.93, false, 2},       {"ll", {0, 280, 40, 40}, 0.9, false, 3},
      {"jx", {0, 340, 60, 40}, 0.5, false, 4},        {"Turm", {100, 340, 120, 40}, 0.7, true, 4},
  };
  EXPECT_EQ(textInLesefolge(w), "Die Burg\n42\nll\njx Turm");
  EXPECT_TRUE(istRauschen({{}, {2, 3}}, w));
  EXPECT_FALSE(istRauschen({{}, {4}}, w));
}

TEST(Lesefolge, ZeileAusWoerternDerWoerterbuecherIstKeinRauschen) {
  // None of these words is in the engine's lists, and none is read confidently. A page's header
  // of compounds the dictionaries know is text; the same read as a guess, or made-up words, are
  // noise.
  struct Fall {
    std::vector<std::pair<std::string, double>> woerter;  // text, confidence
    bool rauschen;
  };
  const std::vector<Fall> faelle{
      {{{"94", 0.75}, {"Kapitel8", 0.64}, {"Prozentrechnung", 0.68}}, false},
      {{{"94", 0.45}, {"Kapitel8", 0.40}, {"Prozentrechnung", 0.42}}, true},
      {{{"Säugetler", 0.70}, {"Arlsst", 0.80}, {"WEN", 0.80}}, true},
  };
  for (const Fall& f : faelle) {
    std::vector<Wort> w;
    Abschnitt a;
    for (const auto& [text, sicherheit] : f.woerter) {
      a.woerter.push_back(w.size());
      w.push_back({text, {static_cast<int>(w.size()) * 200, 0, 180, 30}, sicherheit, false, 0});
    }
    EXPECT_EQ(istRauschen(a, w), f.rauschen) << w.front().text << " " << w.front().sicherheit;
  }
}

TEST(Lesefolge, GeratenesAusDerWortlisteIstRauschen) {
  // Lines as a photo gave them: the dark desk read into word-list words at low confidence is
  // noise; a dim column read badly, with its short words right, and a page number stay.
  struct Fall {
    std::vector<std::pair<std::string, double>> woerter;  // text, confidence; all from the lists
    bool rauschen;
  };
  const std::vector<Fall> faelle{
      {{{"ory", 0.47}, {"heat", 0.17}, {"WERTEN", 0.28}, {"N", 0.37}, {"NONE", 0.18}}, true},
      {{{"Mt", 0.18}, {"SEEN", 0.0}, {"4", 0.28}, {"BABE", 0.22}, {"nie", 0.22}, {"atx.", 0.51}}, true},
      {{{"Ray", 0.30}, {"Da", 0.62}, {"pe,", 0.60}, {"ein", 0.68}, {"Kürzen", 0.12}, {"durch", 0.91}}, false},
      {{{"syn", 0.24}, {"teeta,", 0.0}, {"Fin", 0.70}, {"besteht", 0.42}, {"aus", 0.96}, {"dem", 0.95}}, false},
      {{{"123", 0.97}}, false},
      {{{"Formeln:", 0.93}, {"FlächeninhaltA=a:b.Umfangu=2:a+2:b.", 0.21}}, false},
  };
  for (const Fall& f : faelle) {
    std::vector<Wort> w;
    Abschnitt a;
    for (const auto& [text, sicherheit] : f.woerter) {
      a.woerter.push_back(w.size());
      w.push_back({text, {static_cast<int>(w.size()) * 100, 0, 80, 30}, sicherheit, text != "123", 0});
    }
    EXPECT_EQ(istRauschen(a, w), f.rauschen) << w.front().text;
  }
}

}  // namespace
}  // namespace ocr
