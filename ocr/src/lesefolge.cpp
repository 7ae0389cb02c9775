#include "lesefolge.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>

#include "bewertung.hpp"
#include "tabellenzeilen.hpp"
#include "woerterbuch.hpp"

namespace ocr {

// Two areas share part of their width when they overlap by more than this share of the narrower.
constexpr double kGemeinsam = 0.1;

int mitteY(const Bereich& b) { return b.y + b.h / 2; }

bool gemeinsameBreite(const Bereich& a, const Bereich& b) {
  const int ueberlappung = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  return ueberlappung > kGemeinsam * std::min(a.w, b.w);
}

int median(std::vector<int> werte) {
  if (werte.empty()) return 0;
  std::nth_element(werte.begin(), werte.begin() + static_cast<std::ptrdiff_t>(werte.size() / 2), werte.end());
  return werte[werte.size() / 2];
}

namespace {

// A band of white across the page separates sections when it is at least this many line heights
// tall (a paragraph's gap is about one), and at most this many (a picture leaves a taller one).
constexpr double kSchnittMin = 1.35;
constexpr double kSchnittMax = 5.0;
// A line at least this many times as tall as the page's lines is set in larger type: a heading.
constexpr double kKopfHoeher = 1.2;
// A lower band, from this many line heights, does so where the columns start together again under
// it, within this many line heights, after one of them had ended long before (`neueSpalten`); the
// first this many pairs of lines side by side under it are looked at.
constexpr double kSchnittNah = 1.1;
constexpr double kNeueSpalten = 3.0;
constexpr int kNeueSpaltenPaare = 8;
// Such a band does not end a section where columns run through it: on both sides of a column gap
// areas end within this many line heights above it and start within as many below it (a column
// going on with a heading starts lower by the space set above the heading).
constexpr double kSpaltenRand = 1.0;
// A column whose last line above the band is as wide as its widest (this share of it) runs on
// mid-paragraph: a line of it was lost. It may start again up to this many line heights lower. So
// may a column going on with a short line (a box's heading, set off by the box's frame) beside a
// column whose text runs on under the band with a full line: a paragraph's gap that happens to lie
// level with the white between two boxes.
constexpr double kVolleZeile = 0.95;
constexpr double kVerloreneZeile = 2.0;
// Nor does it end a section when what follows it, down to the next such band, stands in one
// column only and continues the column that ran longest: a table there when the other columns
// ended at least `kSpalteLaenger` line heights higher (it is set under them otherwise), anything
// else when they ended no more than `kSpalteGleich` line heights below it (a box under a heading
// at a column's foot, a column running on beside a picture, the next exercise in a column filled
// first, a box that did not fit beside the column balanced with it). A column that ran longer than
// the others by more than a section's gap (`kSchnittMax`, a picture at its foot) has ended with
// them: what stands under it opens a section. A picture's caption, under more white than that in
// its column, continues the column whichever ran longest: the picture filled it down to there. A
// line set in larger type (`kKopfHoeher`) is a heading, no caption: it opens what follows it.
constexpr double kSpalteLaenger = 1.0;
constexpr double kSpalteGleich = 2.0;
// A column beside a picture is at least this many line heights wide.
constexpr double kSpalteMinBreite = 4.0;
// An area lying under the end of the column to its right is set under the columns (a table, a box
// after them) and read after that column, unless its block (lines less than this many line heights
// apart, or this many times the page's usual gap between lines) began within `kNachlauf` line
// heights of that end, it is a caption (a picture's gap above it), or the columns are balanced with
// it: at the top of the next column it would not leave them shorter by more than `kAusgleich`.
constexpr double kZeilenLuecke = 0.75;
constexpr double kZeilenLueckeGegenSeite = 1.5;
// Rows of a table's cells, one under the other and starting within `kZeilenBuendig` line heights of
// each other, are one block up to this many line heights apart.
constexpr double kZeilenLueckeTabelle = 1.5;
constexpr double kZeilenBuendig = 0.35;
constexpr double kNachlauf = 0.5;
constexpr double kAusgleich = 1.0;
// A table set closely under the last paragraph of its column is set under balanced columns where
// that paragraph ended at most this many line heights under the end of the column beside it: the
// columns of a page whose lines are set a little wider in one of them end up to a line apart.
constexpr double kAusgleichTabelle = 1.5;
// Lines of the engine side by side whose middles lie less than this share of a line height apart
// stand at one height; they are one line when less than `kNebenZeilen` line heights lie between
// them, or when the gaps between their words and the one between them are all even (`kGleichmaessig`:
// a justified line spread wide); a column gap among them is cut again where a corridor of white runs
// through it.
constexpr double kEineZeile = 0.5;
constexpr double kNebenZeilen = 1.5;
// A column gap: at least `kLueckeMin` line heights wide, and this much wider than the line's median
// gap between words (a justified line spreads its words, but evenly).
constexpr double kLueckeGegenWorte = 1.2;
// A gap this many times as wide as the line's median gap between words stands out of it: where the
// corridor of white runs past at least `kDeutlichZeilen` lines on either side, it is a column gap
// however narrow beside the white between columns set ragged, whose lines end unevenly (a table's
// header over a few rows is no column gap).
constexpr double kLueckeDeutlich = 3.0;
constexpr int kDeutlichZeilen = 4;
// A gap this many times as wide as the line's median gap between words, and at least
// `kLueckeKlarMin` line heights wide, is a column gap wherever the corridor runs past lines on both
// sides (`kKorridorZeilen`): beside exercises set ragged in two columns, the white between their
// short lines is far wider than the gap in a line the engine ran across both.
constexpr double kLueckeKlar = 4.0;
constexpr double kLueckeKlarMin = 2.0;
// The white corridor through a column gap is this many line heights wide on either side of its
// middle, and runs past at least this many lines with text on both sides.
constexpr double kKorridor = 0.35;
constexpr int kKorridorZeilen = 2;
// A gap is a column gap when it is at least this share as wide as the white between the columns
// on the lines above and below.
constexpr double kLueckeGegenSpalte = 0.6;
// Or, standing out of its line (`kLueckeDeutlich`), when the word after it starts within this many
// line heights of where the text beyond the corridor starts on at least `kKorridorZeilen` other
// lines: the left edge of a column. Exercises set ragged in two columns leave white between them
// as narrow as this gap on one line and far wider on the next; a gap in a paragraph that white
// happens to run through does not line its next word up with the text beyond it.
constexpr double kBuendig = 0.3;
// A column's lines run on for at least this many line heights from the gap on most lines; a table's
// cells are shorter, so a gap with short text on both sides lies inside a table.
constexpr double kSpalteBreit = 10.0;
// A justified line's words on one side of a gap stand evenly apart: at least this many gaps, the
// narrowest at least this share of the widest. Its text runs on across them.
constexpr size_t kGleichmaessigeLuecken = 3;
constexpr double kGleichmaessig = 0.75;
// A piece of a line is a table's row when one gap between its words is at least a line height and
// this many times its narrowest: its words stand apart in cells.
constexpr double kZelle = 2.5;
// Or when its words (three or more) all stand at least this many line heights apart: cells of a
// word each, evenly set.
constexpr double kZellenAbstand = 2.0;
// The order of a section is worked out pairwise, with a look at every third area: past `kMaxTeile`
// areas (noise read as thousands of words) a section is read from the top down instead. Past this
// many gaps between words no more column gaps are looked for.
constexpr size_t kMaxLuecken = 5000;
// Lines whose boxes reach into one another (a photo's slanted letters boxed tall) run together in
// the mask of the words: beside a corridor the engine's lines are then counted instead, at most this
// many times a page, and taken where they are at least `kDeutlichZeilen` on both sides.
constexpr size_t kMaxZeilenZaehlungen = 200;
// Slivers where two columns' lines set off in height overlap are measured again, through their
// lines' middles, at most this many beside one corridor (a page's columns have far fewer lines).
constexpr size_t kMaxStreifen = 100;
// Pieces at one height that share width are looked at word by word for ink read twice at most this
// many times a page (lines of noise lying over one another by the hundred).
constexpr size_t kMaxDoppelPruefungen = 2000;
// A piece of a line with no word from the word lists and none of two letters or digits read at
// least this confidently is noise read as text.
constexpr double kRauschWort = 0.85;
// Tesseract puts garbage read from a desk or a shadow into words of its word lists ("SEE",
// "WERTEN", "NONE"), at low confidence. A word from the lists counts as text from this confidence
// on; and a piece whose letters and digits lie less than `kGlaubhaft` in such words or confident
// ones, read at a mean confidence under `kRauschSicherheit`, is noise. Real text read badly still
// has enough of its short words right (a dim column at 0.5 keeps "und", "dem", "mit"), or one
// longer word read clearly beside a run of symbols it could not part ("Formeln:" before a formula).
constexpr double kGeratenesWort = 0.5;
constexpr double kGlaubhaft = 0.25;
constexpr double kRauschSicherheit = 0.35;
// A row of a table counts as read well from this mean confidence of its words on: a small photo's
// header and cells are read at 0.75, garbage from a picture that passed for text lower. A row read
// badly is looked at in a table's body at most this many rows from one read well.
constexpr double kTabelleGelesen = 0.7;
constexpr int kTabellenSchritte = 10;
// A word of a line of two is no speck (see `abschnitte`) when read at least this confidently, or at
// least as confidently as the second number a letter or digit half as tall as a line: specks are
// read as a letter at a third of that or as a sign.
constexpr double kKeinFleck = 0.85;
constexpr double kKeinFleckZeichen = 0.6;
// A piece of one or two letters is judged so only by its words: it costs little text, and as a
// label in a picture it keeps the picture's place in the reading order.
constexpr double kRauschZeichen = 3;
// The engine reads an edge running down the page (the page's border in shadow, a rule beside a
// column) as a line whose words stand one under another. A piece of two words or more, taller than
// this many line heights, no two of whose words stand side by side and each of them below the one
// above it (lying over it by less than half its height; a box's heading read together with the
// box's tall frame or icon lies inside it), is no text.
constexpr double kStapelHoehe = 2.0;
// A sign between words ("=", "·", ":") is at most this many line heights wide, and stands at most
// this many line heights from a word of its line.
constexpr double kZeichenBreit = 1.5;
constexpr double kZeichenAbstand = 1.5;

int unterkante(const Bereich& b) { return b.y + b.h; }

// Whether area `i` is a table's row by `zellen` (which may be shorter than the areas, or empty).
bool zeileMitZellen(const std::vector<bool>& zellen, size_t i) { return i < zellen.size() && zellen[i]; }

// How far apart the lines of a paragraph lie, from the white between lines and the ones over them
// (`abstaende`): a line height's `kZeilenLuecke`, or on a page set with wider lines
// `kZeilenLueckeGegenSeite` times the usual white.
double absatzLuecke(std::vector<int> abstaende, int zeilenHoehe) {
  return std::max(kZeilenLuecke * zeilenHoehe, kZeilenLueckeGegenSeite * median(std::move(abstaende)));
}

// The order of the areas (all of one section).
std::vector<size_t> abschnittsfolge(const std::vector<Bereich>& t, const std::vector<bool>& zellen,
                                    std::vector<size_t> auswahl, int zeilenHoehe) {
  const size_t n = auswahl.size();
  if (n > kMaxTeile) {
    std::stable_sort(auswahl.begin(), auswahl.end(), [&](size_t a, size_t b) { return t[a].y < t[b].y; });
    return auswahl;
  }
  std::vector<std::vector<size_t>> nach(n);
  std::vector<int> vorher(n, 0);
  auto vor = [&](size_t i, size_t j) {
    nach[i].push_back(j);
    ++vorher[j];
  };
  // The areas directly above and below each in its column, `n` for none.
  std::vector<size_t> darueber(n, n), darunter(n, n);
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < n; ++k) {
      const Bereich &a = t[auswahl[i]], &c = t[auswahl[k]];
      if (k == i || !gemeinsameBreite(a, c)) continue;
      if (mitteY(c) < a.y && (darueber[i] == n || unterkante(c) > unterkante(t[auswahl[darueber[i]]]))) darueber[i] = k;
      if (mitteY(c) > unterkante(a) && (darunter[i] == n || c.y < t[auswahl[darunter[i]]].y)) darunter[i] = k;
    }
  // Each area's block: the lines of its column around it at line spacing (a paragraph, a box, a
  // table), by its first area and its lower edge.
  const double zh = zeilenHoehe;
  auto luecke = [&](size_t oben, size_t unten) { return t[auswahl[unten]].y - unterkante(t[auswahl[oben]]); };
  // Lines are set wider on some pages: a block's lines lie as far apart as most lines of the page.
  // A table's rows lie further apart (cells have room above and below their text, and rules): they
  // do not count, and they are a block of their own where they start where its first column does.
  auto istZelle = [&](size_t x) { return zeileMitZellen(zellen, auswahl[x]); };
  std::vector<int> abstaende;
  for (size_t i = 0; i < n; ++i)
    if (darueber[i] != n && luecke(darueber[i], i) >= 0 && luecke(darueber[i], i) <= kSchnittMin * zh &&
        !istZelle(i) && !istZelle(darueber[i]))
      abstaende.push_back(luecke(darueber[i], i));
  const double zeilenLuecke = absatzLuecke(std::move(abstaende), zeilenHoehe);
  auto imBlock = [&](size_t oben, size_t unten) {
    const bool zeilen = istZelle(oben) && istZelle(unten) &&
                        std::abs(t[auswahl[oben]].x - t[auswahl[unten]].x) <= kZeilenBuendig * zh;
    return luecke(oben, unten) <= (zeilen ? std::max(zeilenLuecke, kZeilenLueckeTabelle * zh) : zeilenLuecke);
  };
  std::vector<size_t> blockAnfang(n);
  std::vector<int> blockEnde(n), blockRechts(n);
  std::vector<bool> blockTabelle(n);
  for (size_t i = 0; i < n; ++i) {
    size_t x = i;
    while (darueber[x] != n && imBlock(darueber[x], x)) x = darueber[x];
    blockAnfang[i] = x;
    blockRechts[i] = 0;
    size_t zeilen = 0, mitZellen = 0;
    for (x = blockAnfang[i];; x = darunter[x]) {
      blockRechts[i] = std::max(blockRechts[i], t[auswahl[x]].x + t[auswahl[x]].w);
      ++zeilen;
      mitZellen += istZelle(x);
      if (darunter[x] == n || !imBlock(x, darunter[x])) break;
    }
    blockTabelle[i] = zeilen >= 2 && 2 * mitZellen >= zeilen;
    blockEnde[i] = unterkante(t[auswahl[x]]);
  }
  // Whether area `i` still belongs to its column where the column of area `j` beside it ended at
  // `ende`.
  auto inSpalte = [&](size_t i, size_t j, int ende) {
    const size_t anfang = blockAnfang[i];
    const Bereich& a = t[auswahl[anfang]];
    // A table set right under the last paragraph of its column, as close as that paragraph's lines,
    // is one block with it. Where the paragraph ended about where the column beside did (balanced
    // columns) and the table's first row lies under the end of both, it is set under the columns
    // all the same, however narrow. A column that ran on longer keeps what follows it closely.
    if (istZelle(i)) {
      size_t erste = i;
      while (darueber[erste] != n && istZelle(darueber[erste]) && imBlock(darueber[erste], erste))
        erste = darueber[erste];
      size_t zeilen = 1;
      for (size_t x = erste; darunter[x] != n && istZelle(darunter[x]) && imBlock(x, darunter[x]); x = darunter[x])
        ++zeilen;
      if (erste != anfang && zeilen >= 2 && t[auswahl[erste]].y >= ende &&
          unterkante(t[auswahl[darueber[erste]]]) <= ende + kAusgleichTabelle * zh)
        return false;
    }
    // Its block began beside that column.
    if (a.y < ende + kNachlauf * zh) return true;
    if (darueber[anfang] == n) return false;
    const int davor = unterkante(t[auswahl[darueber[anfang]]]), abstand = a.y - davor;
    // The right edge of the text of its column above it.
    int rechts = 0;
    for (size_t k = 0; k < n; ++k) {
      const Bereich& c = t[auswahl[k]];
      if (unterkante(c) <= a.y && gemeinsameBreite(c, a) && !gemeinsameBreite(c, t[auswahl[j]]))
        rechts = std::max(rechts, c.x + c.w);
    }
    // A caption under its picture; a table far below its column's end is none, nor is a block whose
    // lines reach past its column's text into the gap (a caption is no wider than its picture; a box
    // set closely under the caption across both columns makes it no less of one).
    if (abstand > kSchnittMax * zh && !blockTabelle[i]) {
      int breite = 0;
      for (size_t x = anfang;; x = darunter[x]) {
        const Bereich& c = t[auswahl[x]];
        if (!gemeinsameBreite(c, t[auswahl[j]])) breite = std::max(breite, c.x + c.w);
        if (darunter[x] == n || !imBlock(x, darunter[x])) break;
      }
      // (Where only lines across both columns lie above it, there is no column's edge to go by.)
      if (rechts == 0 || breite <= rechts + zh) return true;
    }
    // A heading of a line further under the end of the column beside than a section's gap, over a
    // line reaching across into that column set closer under it than that gap, heads what is set
    // under the columns and goes there with it: the white above it is narrower than a section's
    // gap only in its own column, which ran longer. The last line of an exercise over a question
    // across the page lies about where the exercise beside it ended, and stays in its column.
    if (anfang == i && a.y - ende > kSchnittMin * zh && darunter[i] != n && !imBlock(i, darunter[i]) &&
        luecke(i, darunter[i]) <= kSchnittMin * zh && gemeinsameBreite(t[auswahl[darunter[i]]], t[auswahl[j]]))
      return false;
    // Only a table, or a block wider than its column, is set under the columns: a box or a
    // paragraph under the end of the column beside it is its own column's last.
    if (!blockTabelle[i] && blockRechts[i] <= rechts + kNachlauf * zh) return true;
    // Its column had ended before the one beside it: a column is filled before the next. A table
    // under the end of the column beside it is set under the columns.
    if (davor < ende - kNachlauf * zh || blockTabelle[i]) return false;
    // Columns are balanced: the block stands in its column when at the top of the next one it
    // would not have left them shorter.
    return ende + abstand + (blockEnde[i] - a.y) >= blockEnde[i] - kAusgleich * zh;
  };
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      if (i == j) continue;
      const Bereich &a = t[auswahl[i]], &b = t[auswahl[j]];
      if (gemeinsameBreite(a, b)) {
        if (mitteY(a) < mitteY(b) || (mitteY(a) == mitteY(b) && i < j)) vor(i, j);
        continue;
      }
      if (a.x >= b.x) continue;
      // `a` lies to the left of `b`: before it, unless an area between them in height spans both,
      // or `a` lies under the end of the column of `b` (then after it).
      const int oben = std::min(mitteY(a), mitteY(b)), unten = std::max(mitteY(a), mitteY(b));
      const bool tiefer = zeilenHoehe > 0 && a.y > unterkante(b);
      bool getrennt = false;
      int ende = unterkante(b);
      for (size_t k = 0; k < n && !getrennt; ++k) {
        const Bereich& c = t[auswahl[k]];
        if (k == i || k == j) continue;
        const bool zuA = gemeinsameBreite(c, a), zuB = gemeinsameBreite(c, b);
        getrennt = mitteY(c) > oben && mitteY(c) < unten && zuA && zuB;
        if (tiefer && zuB && !zuA) ende = std::max(ende, unterkante(c));
      }
      if (getrennt) continue;
      if (tiefer && !inSpalte(i, j, ende))
        vor(j, i);
      else
        vor(i, j);
    }
  // The first free area from the top; on a contradiction (a cycle) the topmost of the rest.
  std::vector<size_t> folge;
  std::vector<bool> gesetzt(n, false);
  for (size_t schritt = 0; schritt < n; ++schritt) {
    size_t beste = n;
    bool frei = false;
    for (size_t i = 0; i < n; ++i) {
      if (gesetzt[i]) continue;
      const bool istFrei = vorher[i] == 0;
      if (beste == n || (istFrei && !frei)) {
        beste = i;
        frei = istFrei;
        continue;
      }
      if (istFrei != frei) continue;
      const Bereich &a = t[auswahl[i]], &b = t[auswahl[beste]];
      if (a.y < b.y || (a.y == b.y && a.x < b.x)) beste = i;
    }
    gesetzt[beste] = true;
    folge.push_back(auswahl[beste]);
    for (size_t j : nach[beste]) --vorher[j];
  }
  return folge;
}

// The engine's lines that lie side by side at one height, close together: one line the engine split
// (a lead read as two blocks, a table's last column read apart), joined so that it is read as one.
void zeilenVerbinden(std::map<int, std::vector<size_t>>& zeilen, const std::vector<Wort>& woerter, int hoehe) {
  if (zeilen.size() > kMaxTeile) return;
  std::vector<int> nummern;
  std::vector<Bereich> orte;
  // The narrowest and the widest gap between each line's words (they come left to right); none for
  // a word alone.
  std::vector<std::pair<int, int>> wortLuecken;
  for (const auto& [n, ws] : zeilen) {
    if (ws.empty()) continue;
    nummern.push_back(n);
    orte.push_back(umfassend(ws, [&](size_t i) { return woerter[i].ort; }));
    std::pair<int, int> spanne{1 << 30, -1};
    for (size_t k = 1; k < ws.size(); ++k) {
      const int l = woerter[ws[k]].ort.x - woerter[ws[k - 1]].ort.x - woerter[ws[k - 1]].ort.w;
      spanne = {std::min(spanne.first, l), std::max(spanne.second, l)};
    }
    wortLuecken.push_back(spanne);
  }
  for (size_t a = 0; a < orte.size(); ++a)
    for (size_t b = 0; b < orte.size(); ++b) {
      const int luecke = orte[b].x - (orte[a].x + orte[a].w);
      if (a == b || luecke < 0 || std::abs(mitteY(orte[a]) - mitteY(orte[b])) > kEineZeile * hoehe) continue;
      // A justified line spreads its words evenly: pieces of it lie as far apart as their words do,
      // all gaps together even. Two justified columns' lines side by side are spread apart.
      const int enger = std::min({wortLuecken[a].first, wortLuecken[b].first, luecke});
      const int weiter = std::max({wortLuecken[a].second, wortLuecken[b].second, luecke});
      const bool gesperrt = wortLuecken[a].second >= 0 && wortLuecken[b].second >= 0 && enger >= kGleichmaessig * weiter;
      if (luecke >= kNebenZeilen * hoehe && !gesperrt) continue;
      auto& links = zeilen[nummern[a]];
      auto& rechts = zeilen[nummern[b]];
      if (links.empty() || rechts.empty()) continue;
      links.insert(links.end(), rechts.begin(), rechts.end());
      rechts.clear();
      orte[a].w = orte[b].x + orte[b].w - orte[a].x;
      wortLuecken[a] = {enger, weiter};
    }
}

// How far apart the lines of a paragraph lie on the whole page (`absatzLuecke`).
double zeilenLueckeDerSeite(const std::vector<Bereich>& t, int zeilenHoehe) {
  if (t.size() > kMaxTeile) return kZeilenLuecke * zeilenHoehe;
  std::vector<int> abstaende;
  for (size_t i = 0; i < t.size(); ++i) {
    int darueber = -1;
    for (size_t j = 0; j < t.size(); ++j)
      if (j != i && gemeinsameBreite(t[i], t[j]) && mitteY(t[j]) < t[i].y)
        darueber = std::max(darueber, unterkante(t[j]));
    const int luecke = t[i].y - darueber;
    if (darueber >= 0 && luecke >= 0 && luecke <= kSchnittMin * zeilenHoehe) abstaende.push_back(luecke);
  }
  return absatzLuecke(std::move(abstaende), zeilenHoehe);
}

// Whether the area at `nachOben[m]` is a single line: what follows it in its column lies further off
// than the lines of a paragraph (`zeilenLuecke`; a picture's caption).
bool einzeln(const std::vector<Bereich>& t, const std::vector<size_t>& nachOben, size_t m, double zeilenLuecke) {
  const Bereich& d = t[nachOben[m]];
  for (size_t n = m + 1; n < nachOben.size(); ++n) {
    const Bereich& c = t[nachOben[n]];
    if (c.y > unterkante(d) + zeilenLuecke) break;
    if (gemeinsameBreite(c, d) && mitteY(c) > unterkante(d)) return false;
  }
  return true;
}

// Whether two or more columns run through the band of white from `oben` down to area `nachOben[k]`:
// areas of `abschnitt` end on both sides of a column gap just above it, and just below it (a little
// lower for a column ending in a full line, or a heading beside text running on) each area
// continues exactly one of those columns, and each of them is continued.
bool spaltenLaufenDurch(const std::vector<Bereich>& t, const std::vector<size_t>& abschnitt,
                        const std::vector<size_t>& nachOben, size_t k, int oben, int zeilenHoehe) {
  const double rand = kSpaltenRand * zeilenHoehe;
  std::vector<size_t> davor, danach;
  for (size_t i : abschnitt)
    if (unterkante(t[i]) >= oben - rand) davor.push_back(i);
  bool zweiSpalten = false;
  for (size_t a : davor)
    for (size_t b : davor) zweiSpalten = zweiSpalten || !gemeinsameBreite(t[a], t[b]);
  if (!zweiSpalten) return false;
  // The width of the widest line of the column of `davor[j]` (not of what spans the columns), for
  // whether a line is a full one. It takes a pass over the whole section: made once, when asked.
  std::vector<int> breiten(davor.size(), -1);
  auto breitVon = [&](size_t j) {
    if (breiten[j] >= 0) return breiten[j];
    const size_t a = davor[j];
    int breit = 0;
    for (size_t i : abschnitt)
      if (gemeinsameBreite(t[i], t[a]) && std::none_of(davor.begin(), davor.end(), [&](size_t b) {
            return !gemeinsameBreite(t[b], t[a]) && gemeinsameBreite(t[b], t[i]);
          }))
        breit = std::max(breit, t[i].w);
    return breiten[j] = breit;
  };
  // Whether area `d` is a full line of the column of `davor[j]`; `davor[j]` itself: whether that
  // column ends above the band with a full line.
  auto voll = [&](size_t j, size_t d) { return t[d].w >= kVolleZeile * breitVon(j); };
  const int unten = t[nachOben[k]].y;
  // Whether whatever starts right under the band is a full line of the column it continues: the
  // text runs on (a paragraph's first line), where a new section would open with a heading.
  bool textLaeuftWeiter = true;
  for (size_t m = k; textLaeuftWeiter && m < nachOben.size() && t[nachOben[m]].y <= unten + rand; ++m) {
    const size_t d = nachOben[m];
    bool voller = false;
    for (size_t j = 0; j < davor.size() && !voller; ++j) voller = gemeinsameBreite(t[davor[j]], t[d]) && voll(j, d);
    textLaeuftWeiter = voller;
  }
  for (size_t m = k; m < nachOben.size() && t[nachOben[m]].y <= unten + kVerloreneZeile * zeilenHoehe; ++m) {
    const size_t d = nachOben[m];
    bool weiter = t[d].y <= unten + rand;
    for (size_t j = 0; j < davor.size() && !weiter; ++j)
      weiter = gemeinsameBreite(t[davor[j]], t[d]) && (voll(j, davor[j]) || (textLaeuftWeiter && !voll(j, d)));
    if (weiter) danach.push_back(d);
  }
  for (size_t d : danach) {
    std::vector<size_t> fortgesetzt;
    for (size_t a : davor)
      if (gemeinsameBreite(t[a], t[d])) fortgesetzt.push_back(a);
    if (fortgesetzt.empty()) return false;
    for (size_t a : fortgesetzt)
      for (size_t b : fortgesetzt)
        if (!gemeinsameBreite(t[a], t[b])) return false;
  }
  for (size_t a : davor)
    if (std::none_of(danach.begin(), danach.end(), [&](size_t d) { return gemeinsameBreite(t[a], t[d]); }))
      return false;
  return true;
}

// Whether the block below the band at `nachOben[k]` (down to the next band of white across the page)
// stands in one column of `abschnitt` and continues the column of it that ran longest; a table
// (most of its areas rows of cells by `zellen`) only when that column ran clearly longer.
bool setztSpalteFort(const std::vector<Bereich>& t, const std::vector<bool>& zellen, const std::vector<size_t>& abschnitt,
                     const std::vector<size_t>& nachOben, size_t k, int zeilenHoehe) {
  std::vector<size_t> block;
  int unten = t[nachOben[k]].y;
  for (size_t m = k; m < nachOben.size() && t[nachOben[m]].y - unten < kSchnittMin * zeilenHoehe; ++m) {
    block.push_back(nachOben[m]);
    unten = std::max(unten, unterkante(t[nachOben[m]]));
  }
  for (size_t a : block)
    for (size_t b : block)
      if (!gemeinsameBreite(t[a], t[b])) return false;
  if (abschnitt.size() > kMaxTeile) return false;
  std::vector<size_t> spalte;
  std::vector<bool> darin(abschnitt.size());
  for (size_t i = 0; i < abschnitt.size(); ++i) {
    const Bereich& a = t[abschnitt[i]];
    darin[i] = std::any_of(block.begin(), block.end(), [&](size_t b) { return gemeinsameBreite(a, t[b]); });
    if (darin[i]) spalte.push_back(abschnitt[i]);
  }
  // The areas the block continues lie in one column.
  for (size_t a : spalte)
    for (size_t c : spalte)
      if (!gemeinsameBreite(t[a], t[c])) return false;
  // How far the block's column ran, and the others.
  int eigeneEnde = -1, andereEnde = -1;
  std::vector<size_t> andere;
  for (size_t i = 0; i < abschnitt.size(); ++i) {
    const size_t a = abschnitt[i];
    if (darin[i]) {
      eigeneEnde = std::max(eigeneEnde, unterkante(t[a]));
    } else {
      andereEnde = std::max(andereEnde, unterkante(t[a]));
      andere.push_back(a);
    }
  }
  // The others are columns, two lines and more one under the other, not pieces of one line.
  bool spalten = false;
  for (size_t a : andere)
    for (size_t c : andere) spalten = spalten || (gemeinsameBreite(t[a], t[c]) && t[c].y >= unterkante(t[a]));
  size_t tabelle = 0;
  for (size_t b : block) tabelle += zeileMitZellen(zellen, b);
  // A picture's caption under the white of its picture, one or two lines: its column ran on through
  // the picture, down to it. A table set closely under the caption, all rows of cells, does not make
  // it less of one: where the table stands is for the order within the section to say.
  size_t legende = 0;
  while (legende < block.size() && !zeileMitZellen(zellen, block[legende])) ++legende;
  if (spalten && eigeneEnde >= 0 && legende >= 1 && legende <= 2 && legende + tabelle == block.size() &&
      t[nachOben[k]].y - eigeneEnde > kSchnittMax * zeilenHoehe && t[nachOben[k]].h <= kKopfHoeher * zeilenHoehe)
    return true;
  const double laenger = 2 * tabelle >= block.size() ? kSpalteLaenger : -kSpalteGleich;
  return spalten && eigeneEnde >= 0 && eigeneEnde >= andereEnde + laenger * zeilenHoehe &&
         eigeneEnde <= andereEnde + kSchnittMax * zeilenHoehe;
}

// Whether the text of the column of area `a` beside the white of another column (that of area `b`),
// from where that column's text ended (`ende`) down to the band at `oben`, is a table: two rows or
// more, most of them of cells. A table set under the columns, below the end of the shorter one,
// leaves white beside it that is no picture.
bool tabelleNebenWeiss(const std::vector<Bereich>& t, const std::vector<bool>& zellen,
                       const std::vector<size_t>& abschnitt, size_t a, size_t b, int ende, int oben) {
  size_t zeilen = 0, mitZellen = 0;
  for (size_t i : abschnitt)
    if (gemeinsameBreite(t[i], t[a]) && !gemeinsameBreite(t[i], t[b]) && t[i].y >= ende && unterkante(t[i]) <= oben) {
      ++zeilen;
      mitZellen += zeileMitZellen(zellen, i);
    }
  return zeilen >= 2 && 2 * mitZellen >= zeilen;
}

// Whether the first line under a band, `nachOben[k]`, heads columns that start together under it: a
// single line with nothing beside it, and the line at `nachOben[m]` in a column beside stands at the
// height of the first line under it in its own column (exercises in two columns under their
// heading; the first line of a box, followed closely by the next, heads nothing, unless it is set
// in larger type, `kKopfHoeher` times a line's height: a heading followed as closely).
bool kopfUeberSpalten(const std::vector<Bereich>& t, const std::vector<size_t>& nachOben, size_t k, size_t m,
                      int zeilenHoehe, double zeilenLuecke) {
  const Bereich &h = t[nachOben[k]], &e = t[nachOben[m]];
  if (!einzeln(t, nachOben, k, zeilenLuecke) && h.h <= kKopfHoeher * zeilenHoehe) return false;
  for (size_t n = k + 1; n < nachOben.size() && t[nachOben[n]].y <= unterkante(h); ++n)
    if (!gemeinsameBreite(t[nachOben[n]], h)) return false;
  for (size_t n = k + 1; n < nachOben.size(); ++n) {
    const Bereich& f = t[nachOben[n]];
    if (!gemeinsameBreite(f, h) || mitteY(f) <= unterkante(h)) continue;
    return !gemeinsameBreite(f, e) && std::abs(mitteY(f) - mitteY(e)) * 2 <= zeilenHoehe;
  }
  return false;
}

// Whether the band from `oben` down to `nachOben[k]` is the foot of a picture in one column: just
// below it, that column goes on with a single line (its caption) after more white above than a
// section's gap (`kSchnittMax`), under text of `abschnitt`, and a column beside it runs on through
// the band (it ends just above it and goes on just below it). The band is white across the page
// only because the engine reads no text in the picture. A heading after a picture's column that
// opens a new section has no column running on beside it.
bool unterBild(const std::vector<Bereich>& t, const std::vector<bool>& zellen, const std::vector<size_t>& abschnitt,
               const std::vector<size_t>& nachOben, size_t k, int oben, int zeilenHoehe, double zeilenLuecke) {
  if (nachOben.size() > kMaxTeile) return false;
  const int unten = t[nachOben[k]].y;
  for (size_t m = k; m < nachOben.size() && t[nachOben[m]].y <= unten + kVerloreneZeile * zeilenHoehe; ++m) {
    const Bereich& d = t[nachOben[m]];
    // Only the first line of its column below the band.
    bool erste = true;
    for (size_t n = k; n < m && erste; ++n) erste = !(gemeinsameBreite(t[nachOben[n]], d) && mitteY(d) > unterkante(t[nachOben[n]]));
    if (!erste) continue;
    int darueber = -1;
    for (size_t a : abschnitt)
      if (gemeinsameBreite(t[a], d)) darueber = std::max(darueber, unterkante(t[a]));
    if (darueber < 0 || d.y - darueber <= kSchnittMax * zeilenHoehe) continue;
    // A caption is a single line, and none stands beside the first line under a heading alone
    // under the band: the columns start under it.
    if (!einzeln(t, nachOben, m, zeilenLuecke) || kopfUeberSpalten(t, nachOben, k, m, zeilenHoehe, zeilenLuecke))
      continue;
    const double rand = kSpaltenRand * zeilenHoehe;
    for (size_t a : abschnitt) {
      if (gemeinsameBreite(t[a], d) || unterkante(t[a]) < oben - rand ||
          tabelleNebenWeiss(t, zellen, abschnitt, a, nachOben[m], darueber, oben))
        continue;
      for (size_t n = k; n < nachOben.size() && t[nachOben[n]].y <= unten + rand; ++n)
        if (gemeinsameBreite(t[nachOben[n]], t[a]) && !gemeinsameBreite(t[nachOben[n]], d)) return true;
    }
  }
  return false;
}

// Whether a band of white across the page lower than `kSchnittMin`, from `oben` down to `nachOben[k]`,
// opens a new section all the same: under it the columns start together again (two lines side by
// side at one height, within `kNeueSpalten` line heights below it), and of their columns above the
// band one ran on down to it while the other had ended long before, with more white above the band
// than a section's gap (a heading over exercises in two columns, or a table across the page, set
// under the longer column). Between exercises in two columns both columns end just above the band;
// and a single line under the white of the column that ended is a picture's caption, which says
// nothing of the columns under the band. A heading under the shorter column, over the columns
// starting together under it, opens a section after less white above that column's end.
bool neueSpalten(const std::vector<Bereich>& t, const std::vector<size_t>& abschnitt, const std::vector<size_t>& nachOben,
                 size_t k, int oben, int zeilenHoehe, double zeilenLuecke) {
  if (nachOben.size() > kMaxTeile || abschnitt.size() > kMaxTeile) return false;
  const int unten = t[nachOben[k]].y;
  size_t bis = k;
  while (bis < nachOben.size() && t[nachOben[bis]].y <= unten + kNeueSpalten * zeilenHoehe) ++bis;
  // Whether the first line under the band stands alone at its height: nothing beside it.
  const Bereich& h = t[nachOben[k]];
  bool kopf = true;
  for (size_t m = k + 1; m < bis && kopf; ++m)
    kopf = gemeinsameBreite(t[nachOben[m]], h) || t[nachOben[m]].y > unterkante(h);
  auto abgesetzt = [&](int ende) { return ende >= 0 && oben - ende > kSchnittMin * zeilenHoehe; };
  // Columns starting together show in the first lines under the band: a few pairs are looked at.
  int paare = 0;
  for (size_t me = k; me < bis; ++me)
    for (size_t mf = k; mf < bis; ++mf) {
      const Bereich &e = t[nachOben[me]], &f = t[nachOben[mf]];
      if (me == mf || gemeinsameBreite(e, f) || e.x <= f.x || std::abs(mitteY(e) - mitteY(f)) * 2 > zeilenHoehe) continue;
      if (++paare > kNeueSpaltenPaare) return false;
      // `e` stands right of `f`. Where the columns of each ended above the band.
      int endeE = -1, endeF = -1;
      for (size_t a : abschnitt) {
        const bool zuE = gemeinsameBreite(t[a], e), zuF = gemeinsameBreite(t[a], f);
        if (zuE && !zuF) endeE = std::max(endeE, unterkante(t[a]));
        if (zuF && !zuE) endeF = std::max(endeF, unterkante(t[a]));
      }
      auto lief = [&](int ende) { return ende >= oben - kSpaltenRand * zeilenHoehe; };
      auto endete = [&](int ende) { return ende >= 0 && oben - ende > kSchnittMax * zeilenHoehe; };
      if ((lief(endeF) && endete(endeE) && !einzeln(t, nachOben, me, zeilenLuecke)) ||
          (lief(endeE) && endete(endeF) && !einzeln(t, nachOben, mf, zeilenLuecke)))
        return true;
      // A heading alone under the band, over both columns starting together right under it, in the
      // column that had ended more than a section's gap above the band, opens a section all the
      // same: the white over it is narrower than a section's gap only across the page, where the
      // column beside ran on down to the band. A line beside it at its height starts the next row
      // of exercises set in two columns, and a column that ran on down to the band goes on under a
      // subheading: neither opens a section.
      if (kopf && e.y > unterkante(h) && f.y > unterkante(h) &&
          ((gemeinsameBreite(h, f) && lief(endeE) && abgesetzt(endeF)) ||
           (gemeinsameBreite(h, e) && lief(endeF) && abgesetzt(endeE))))
        return true;
    }
  return false;
}

// Whether the band from `oben` down to `nachOben[k]` is white across the page only because a column
// beside holds a picture: that column's text ended above the band, more than a paragraph's gap, and
// goes on below it only after more white than a section's gap (room for the picture), while the
// column of the text under the band ran on down to it (a box at the column's foot beside a
// picture, a paragraph's gap in the column beside the picture). Where that column ended more than a
// section's gap above the band, its text under it is a single line (the caption) or lies more than
// `kNeueSpalten` line heights lower; where it ended closer above, only a single line that is no
// table's row shows the picture (a column that merely ended early has a table set under the columns).
bool bildDaneben(const std::vector<Bereich>& t, const std::vector<bool>& zellen, const std::vector<size_t>& abschnitt,
                 const std::vector<size_t>& nachOben, size_t k, int oben, int zeilenHoehe, double zeilenLuecke) {
  if (nachOben.size() > kMaxTeile || abschnitt.size() > kMaxTeile) return false;
  const Bereich& d = t[nachOben[k]];
  int endeD = -1;
  for (size_t a : abschnitt)
    if (gemeinsameBreite(t[a], d)) endeD = std::max(endeD, unterkante(t[a]));
  if (endeD < oben - kSpaltenRand * zeilenHoehe) return false;
  // Each column beside is looked at once, by one of its areas that ended before the band.
  std::vector<size_t> gesehen;
  for (size_t a : abschnitt) {
    if (gemeinsameBreite(t[a], d) || oben - unterkante(t[a]) <= kSchnittMin * zeilenHoehe ||
        std::any_of(gesehen.begin(), gesehen.end(), [&](size_t g) { return gemeinsameBreite(t[g], t[a]); }))
      continue;
    gesehen.push_back(a);
    int ende = -1, links = t[a].x, rechts = t[a].x + t[a].w;
    for (size_t b : abschnitt)
      if (gemeinsameBreite(t[b], t[a]) && !gemeinsameBreite(t[b], d)) {
        ende = std::max(ende, unterkante(t[b]));
        links = std::min(links, t[b].x);
        rechts = std::max(rechts, t[b].x + t[b].w);
      }
    // Specks read as a letter or two down the photo's edge, from the squared paper around the
    // page, stand one under the other as a column would, but no column of text is so narrow.
    if (rechts - links < kSpalteMinBreite * zeilenHoehe) continue;
    if (oben - ende <= kSchnittMin * zeilenHoehe || tabelleNebenWeiss(t, zellen, abschnitt, nachOben[k], a, ende, oben))
      continue;
    const bool langeLeer = oben - ende > kSchnittMax * zeilenHoehe;
    // The first text under the band in that column's width: a line reaching across from the
    // column of `d` (an exercise across the page) shows there is no picture.
    for (size_t m = k; m < nachOben.size(); ++m) {
      const Bereich& e = t[nachOben[m]];
      if (!gemeinsameBreite(e, t[a])) continue;
      if (gemeinsameBreite(e, d) || e.y - ende <= kSchnittMax * zeilenHoehe) break;
      // A single line at the height of the first line under a heading alone under the band is no
      // caption: it starts the right one of the columns opened under that heading.
      const bool einzeilig =
          einzeln(t, nachOben, m, zeilenLuecke) && !kopfUeberSpalten(t, nachOben, k, m, zeilenHoehe, zeilenLuecke);
      if (langeLeer ? einzeilig || e.y - d.y > kNeueSpalten * zeilenHoehe
                    : einzeilig && !zeileMitZellen(zellen, nachOben[m]))
        return true;
      break;
    }
  }
  return false;
}

// Prefix sums over each row of a mask, so that "is anything set between two columns" costs two reads.
class Maske {
 public:
  Maske(int breite, int hoehe)
      : breite_(breite), hoehe_(hoehe), bits_(static_cast<size_t>(breite) * hoehe, 0),
        summen_(static_cast<size_t>(breite + 1) * hoehe, 0) {}
  void fuellen(int x0, int y0, int x1, int y1) {
    for (int y = std::max(0, y0); y < std::min(hoehe_, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(breite_, x1); ++x) bits_[static_cast<size_t>(y) * breite_ + x] = 1;
  }
  void fertig() {
    for (int y = 0; y < hoehe_; ++y) {
      int* z = &summen_[static_cast<size_t>(y) * (breite_ + 1)];
      for (int x = 0; x < breite_; ++x) z[x + 1] = z[x] + bits_[static_cast<size_t>(y) * breite_ + x];
    }
    bits_.clear();
  }
  // Anything set in row y between columns x0 and x1 (inclusive)?
  bool belegt(int y, int x0, int x1) const {
    x0 = std::max(0, x0);
    x1 = std::min(breite_ - 1, x1);
    if (y < 0 || y >= hoehe_ || x0 > x1) return false;
    const int* z = &summen_[static_cast<size_t>(y) * (breite_ + 1)];
    return z[x1 + 1] - z[x0] > 0;
  }
  int hoehe() const { return hoehe_; }

 private:
  int breite_, hoehe_;
  std::vector<unsigned char> bits_;
  std::vector<int> summen_;
};

}  // namespace

std::vector<size_t> lesefolge(const std::vector<Bereich>& teile, int zeilenHoehe, const std::vector<bool>& zellen) {
  std::vector<size_t> nachOben(teile.size());
  for (size_t i = 0; i < nachOben.size(); ++i) nachOben[i] = i;
  std::sort(nachOben.begin(), nachOben.end(), [&](size_t a, size_t b) {
    return teile[a].y != teile[b].y ? teile[a].y < teile[b].y : teile[a].x < teile[b].x;
  });
  std::vector<std::vector<size_t>> abschnitte(1);
  const double zeilenLuecke = zeilenHoehe > 0 ? zeilenLueckeDerSeite(teile, zeilenHoehe) : 0;
  int unten = 0;
  for (size_t k = 0; k < nachOben.size(); ++k) {
    const Bereich& b = teile[nachOben[k]];
    const int luecke = b.y - unten;
    const bool band =
        zeilenHoehe > 0 && !abschnitte.back().empty() && luecke <= kSchnittMax * zeilenHoehe &&
        (luecke >= kSchnittMin * zeilenHoehe ||
         (luecke >= kSchnittNah * zeilenHoehe &&
          neueSpalten(teile, abschnitte.back(), nachOben, k, unten, zeilenHoehe, zeilenLuecke)));
    if (band && !spaltenLaufenDurch(teile, abschnitte.back(), nachOben, k, unten, zeilenHoehe) &&
        !setztSpalteFort(teile, zellen, abschnitte.back(), nachOben, k, zeilenHoehe) &&
        !unterBild(teile, zellen, abschnitte.back(), nachOben, k, unten, zeilenHoehe, zeilenLuecke) &&
        !bildDaneben(teile, zellen, abschnitte.back(), nachOben, k, unten, zeilenHoehe, zeilenLuecke))
      abschnitte.emplace_back();
    unten = abschnitte.back().empty() ? b.y + b.h : std::max(unten, b.y + b.h);
    abschnitte.back().push_back(nachOben[k]);
  }
  std::vector<size_t> folge;
  for (const std::vector<size_t>& a : abschnitte) {
    const std::vector<size_t> teil = abschnittsfolge(teile, zellen, a, zeilenHoehe);
    folge.insert(folge.end(), teil.begin(), teil.end());
  }
  return folge;
}

bool istStrich(const Wort& wort, int zeilenHoehe) {
  // A percent sign stands on its own after a number ("20 %"), about as tall as a digit, which is
  // about half a line's height with its ascenders and descenders.
  const bool zeichen = std::any_of(wort.text.begin(), wort.text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80 || c == '%';
  });
  const Bereich& o = wort.ort;
  // A speck read as a letter: far lower and narrower than a line; a picture or noise read as a
  // "word": far taller than a line.
  if (3 * o.h < zeilenHoehe && 2 * o.w < zeilenHoehe) return true;
  // Grain or a shadow's edge read as letters, doubtfully: lower than a quarter of a line, whatever
  // its width, which no letter is (small print's letters stand higher). The engine gives a flat box
  // to a word it read well at times (a table's cell on its rule): that one is kept.
  if (4 * o.h < zeilenHoehe && wort.sicherheit < kGeratenesWort) return true;
  if (o.h > 3 * zeilenHoehe) return true;
  if (zeichen) return false;
  const bool leer = std::all_of(wort.text.begin(), wort.text.end(),
                                [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  return leer || 10 * o.w < 3 * o.h || 2 * o.h < zeilenHoehe;
}

bool istRechenzeichen(const Wort& wort, const Wort* links, const Wort* rechts, int zeilenHoehe) {
  static const std::vector<std::string> zeichen{"=", "+", "-", "\u2212", "\u2013", "\u00b7", ":", "\u00d7", "\u00f7",
                                                "<", ">", "\u2248"};
  if (std::find(zeichen.begin(), zeichen.end(), wort.text) == zeichen.end()) return false;
  const Bereich& o = wort.ort;
  const double zh = zeilenHoehe;
  // As large as a sign of the type, not a rule or a picture's edge, nor a speck of a pixel or two.
  if (o.h > zh || o.w > kZeichenBreit * zh || std::min(o.w, o.h) < 2 || 12 * std::max(o.w, o.h) < zeilenHoehe)
    return false;
  // Beside a word of its line, at a word's distance, and at the height of that word's letters.
  auto neben = [&](const Wort* w) {
    if (!w) return false;
    const Bereich& n = w->ort;
    const int abstand = std::max(n.x - (o.x + o.w), o.x - (n.x + n.w));
    return abstand <= kZeichenAbstand * zh && mitteY(o) >= n.y && mitteY(o) <= unterkante(n);
  };
  return neben(links) || neben(rechts);
}

int zeilenHoeheVon(const std::vector<Wort>& woerter) {
  std::map<int, Bereich> zeilen;
  for (const Wort& w : woerter) {
    auto [it, neu] = zeilen.try_emplace(w.zeile, w.ort);
    if (neu) continue;
    Bereich& z = it->second;
    const int x1 = std::max(z.x + z.w, w.ort.x + w.ort.w), y1 = std::max(z.y + z.h, w.ort.y + w.ort.h);
    z.x = std::min(z.x, w.ort.x);
    z.y = std::min(z.y, w.ort.y);
    z.w = x1 - z.x;
    z.h = y1 - z.y;
  }
  std::vector<int> hoehen;
  for (const auto& [n, z] : zeilen) hoehen.push_back(z.h);
  return std::max(1, median(std::move(hoehen)));
}

namespace {

// Whether the words `ws` of a piece (left to right) stand apart in cells: a gap of a line height
// or more, far wider than its narrowest, or all of three or more words far apart.
bool stehenInZellen(const std::vector<size_t>& ws, const std::vector<Wort>& woerter, int hoehe) {
  int enger = 1 << 30, weiter = 0;
  for (size_t k = 1; k < ws.size(); ++k) {
    const Bereich &a = woerter[ws[k - 1]].ort, &b = woerter[ws[k]].ort;
    enger = std::min(enger, b.x - a.x - a.w);
    weiter = std::max(weiter, b.x - a.x - a.w);
  }
  return (weiter >= kLueckeMin * hoehe && weiter >= kZelle * std::max(1, enger)) ||
         (ws.size() > 2 && enger >= kZellenAbstand * hoehe);
}

// Whether two words' boxes lie over one another: they share width, and their middles lie less than
// half the lower one's height apart. At one place of a page only one word is printed; a mark boxed
// tall reaching down from the line over into a word is not at its place.
bool ueberEinander(const Bereich& u, const Bereich& v) {
  const int breit = std::min(u.x + u.w, v.x + v.w) - std::max(u.x, v.x);
  return breit > 0 && 2 * std::abs(mitteY(u) - mitteY(v)) <= std::min(u.h, v.h);
}

// Pieces of two of the engine's lines at one height whose words lie over one another read the same
// ink twice: its layout gave one line of a column as two, each with part of it ("Salz, das in
// Wasser gelöst i" and "in W r gelöst ist, lässt sich"). Left apart, both would be read, and the
// one starting further right perhaps first. They become one piece: where both reach, the words of
// the reading worth more; beyond, the words of the one that reaches there; a word at the edge read
// by both as two words over one another, the longer of them. Noise is left alone: it is dropped
// later, and its words must not join a line.
void doppeltGeleseneVereinen(std::vector<Abschnitt>& teile, const std::vector<Wort>& woerter, int hoehe) {
  if (teile.size() > kMaxTeile) return;
  std::vector<int> rauschen(teile.size(), -1);  // istRauschen, asked only for pieces that meet
  auto istLaerm = [&](size_t t) {
    if (rauschen[t] < 0) rauschen[t] = istRauschen(teile[t], woerter) ? 1 : 0;
    return rauschen[t] == 1;
  };
  auto mitteX = [&](size_t i) { return woerter[i].ort.x + woerter[i].ort.w / 2; };
  bool vereint = false;
  size_t pruefungen = 0;
  for (size_t a = 0; a < teile.size(); ++a)
    for (size_t b = a + 1; b < teile.size(); ++b) {
      Abschnitt &p = teile[a], &q = teile[b];
      if (p.woerter.empty() || q.woerter.empty() || std::abs(mitteY(p.ort) - mitteY(q.ort)) > kEineZeile * hoehe)
        continue;
      const int von = std::max(p.ort.x, q.ort.x), bis = std::min(p.ort.x + p.ort.w, q.ort.x + q.ort.w);
      if ((bis - von < hoehe && 2 * (bis - von) < std::min(p.ort.w, q.ort.w)) || ++pruefungen > kMaxDoppelPruefungen) continue;
      const bool treffen = std::any_of(p.woerter.begin(), p.woerter.end(), [&](size_t i) {
        return std::any_of(q.woerter.begin(), q.woerter.end(),
                           [&](size_t j) { return ueberEinander(woerter[i].ort, woerter[j].ort); });
      });
      if (!treffen || istLaerm(a) || istLaerm(b)) continue;
      auto innen = [&](size_t i) { return mitteX(i) >= von && mitteX(i) < bis; };
      auto wert = [&](const Abschnitt& t) {
        Erkennung e;
        for (size_t i : t.woerter)
          if (innen(i)) e.woerter.push_back(woerter[i]);
        return bewerten(e).wert;
      };
      const bool pBesser = wert(p) >= wert(q);
      const std::vector<size_t>& besser = pBesser ? p.woerter : q.woerter;
      std::vector<size_t> draussen;
      for (size_t i : pBesser ? q.woerter : p.woerter)
        if (!innen(i)) draussen.push_back(i);
      std::vector<size_t> ws;
      for (size_t i : besser) {
        // A word of the better reading at the edge that a longer word of the other lies over.
        const bool ueberdeckt = std::any_of(draussen.begin(), draussen.end(), [&](size_t j) {
          return ueberEinander(woerter[i].ort, woerter[j].ort) &&
                 buchstabenVon(woerter[j].text) > buchstabenVon(woerter[i].text);
        });
        if (!ueberdeckt) ws.push_back(i);
      }
      for (size_t j : draussen)
        if (std::none_of(ws.begin(), ws.end(), [&](size_t i) { return ueberEinander(woerter[i].ort, woerter[j].ort); }))
          ws.push_back(j);
      std::sort(ws.begin(), ws.end(), [&](size_t u, size_t v) { return woerter[u].ort.x < woerter[v].ort.x; });
      p.woerter = std::move(ws);
      p.ort = umfassend(p.woerter, [&](size_t i) { return woerter[i].ort; });
      p.zellen = stehenInZellen(p.woerter, woerter, hoehe);
      q.woerter.clear();
      rauschen[a] = -1;
      vereint = true;
      b = a;  // the joined piece may meet pieces passed already
    }
  if (vereint)
    teile.erase(std::remove_if(teile.begin(), teile.end(), [](const Abschnitt& t) { return t.woerter.empty(); }),
                teile.end());
}

// A word of one of the engine's lines that stands far from the line's other words, between the
// words of another line at its height, unsure and in no word list: a speck the engine put on the
// wrong line. It would stretch its line across a column gap (a speck between a heading's words on
// the line that opens the next column), and a line of two words has no other gap to measure that
// one against: it is not cut there. It becomes a line of its own, judged alone as noise.
void verirrteLoesen(std::map<int, std::vector<size_t>>& zeilen, const std::vector<Wort>& woerter, int hoehe) {
  if (zeilen.empty() || zeilen.size() > kMaxTeile) return;
  struct Spanne {
    int zeile, x0, x1, mitte;
  };
  std::vector<Spanne> spannen;
  for (const auto& [n, ws] : zeilen) {
    if (ws.size() < 2) continue;
    const Bereich b = umfassend(ws, [&](size_t i) { return woerter[i].ort; });
    spannen.push_back({n, b.x, b.x + b.w, mitteY(b)});
  }
  int neu = zeilen.rbegin()->first;
  std::vector<std::pair<int, size_t>> loesen;
  for (const auto& [n, ws] : zeilen) {
    for (size_t k = 0; k < ws.size() && ws.size() >= 2; ++k) {
      const Wort& w = woerter[ws[k]];
      if (w.bekannt || w.sicherheit >= kRauschWort) continue;
      // Its nearest neighbour on its line (the words are sorted left to right).
      int abstand = 1 << 30;
      if (k > 0) abstand = std::min(abstand, w.ort.x - woerter[ws[k - 1]].ort.x - woerter[ws[k - 1]].ort.w);
      if (k + 1 < ws.size()) abstand = std::min(abstand, woerter[ws[k + 1]].ort.x - w.ort.x - w.ort.w);
      if (abstand < kNebenZeilen * hoehe) continue;
      // The rest of its line, which must lie clear of the other line: two lines reading the same
      // ink overlap, and are joined later by the words they share.
      int rest0 = 1 << 30, rest1 = -(1 << 30);
      for (size_t j = 0; j < ws.size(); ++j)
        if (j != k) {
          rest0 = std::min(rest0, woerter[ws[j]].ort.x);
          rest1 = std::max(rest1, woerter[ws[j]].ort.x + woerter[ws[j]].ort.w);
        }
      const bool zwischen = std::any_of(spannen.begin(), spannen.end(), [&](const Spanne& s) {
        return s.zeile != n && s.x0 < w.ort.x && w.ort.x + w.ort.w < s.x1 &&
               std::abs(s.mitte - mitteY(w.ort)) <= kEineZeile * hoehe && (rest1 <= s.x0 || rest0 >= s.x1);
      });
      if (zwischen) loesen.push_back({n, ws[k]});
    }
  }
  for (const auto& [n, i] : loesen) {
    auto& ws = zeilen[n];
    ws.erase(std::find(ws.begin(), ws.end(), i));
    zeilen[++neu] = {i};
  }
}

}  // namespace

namespace {

// A letter or digit, the lead byte of an umlaut or ß counting as one; quotes and dashes outside
// ASCII are none.
bool buchstabeOderZiffer(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) == 0xC3;
}

// A word that is no speck (`kKeinFleck`).
bool keinFleck(const Wort& w, int hoehe) {
  if (w.sicherheit >= kKeinFleck) return true;
  return w.sicherheit >= kKeinFleckZeichen && 2 * w.ort.h >= hoehe &&
         std::any_of(w.text.begin(), w.text.end(), buchstabeOderZiffer);
}

}  // namespace

std::vector<Abschnitt> abschnitte(const std::vector<Wort>& woerter) {
  std::vector<Abschnitt> aus;
  if (woerter.empty()) return aus;
  const int hoehe = zeilenHoeheVon(woerter);
  std::map<int, std::vector<size_t>> zeilen;
  int breite = 1, tiefe = 1;
  std::map<int, std::vector<size_t>> alle;
  for (size_t i = 0; i < woerter.size(); ++i) alle[woerter[i].zeile].push_back(i);
  for (auto& [n, ws] : alle) {
    std::sort(ws.begin(), ws.end(), [&](size_t a, size_t b) { return woerter[a].ort.x < woerter[b].ort.x; });
    std::vector<bool> strich(ws.size());
    for (size_t k = 0; k < ws.size(); ++k) strich[k] = istStrich(woerter[ws[k]], hoehe);
    for (size_t k = 0; k < ws.size(); ++k) {
      const Wort* links = k > 0 && !strich[k - 1] ? &woerter[ws[k - 1]] : nullptr;
      const Wort* rechts = k + 1 < ws.size() && !strich[k + 1] ? &woerter[ws[k + 1]] : nullptr;
      if (strich[k] && !istRechenzeichen(woerter[ws[k]], links, rechts, hoehe)) continue;
      const size_t i = ws[k];
      zeilen[n].push_back(i);
      breite = std::max(breite, woerter[i].ort.x + woerter[i].ort.w + 1);
      tiefe = std::max(tiefe, woerter[i].ort.y + woerter[i].ort.h + 1);
    }
  }
  verirrteLoesen(zeilen, woerter, hoehe);
  zeilenVerbinden(zeilen, woerter, hoehe);
  // The corridor search works on a mask of the words at about six cells a line.
  const int s = std::max(1, hoehe / 6);
  Maske maske(breite / s + 1, tiefe / s + 1);
  for (const auto& [n, ws] : zeilen)
    for (size_t i : ws) {
      const Bereich& o = woerter[i].ort;
      maske.fuellen(o.x / s, o.y / s, (o.x + o.w) / s + 1, (o.y + o.h) / s + 1);
    }
  maske.fertig();
  // The words by the height of their middles (with their tops and bottoms), for counting the
  // engine's lines beside a corridor and for finding the lines that reach into a sliver beside it.
  struct Mitte {
    int y, x0, x1, zeile, oben, unten;
  };
  std::vector<Mitte> mitten;
  for (const auto& [n, ws] : zeilen)
    for (size_t i : ws) {
      const Bereich& o = woerter[i].ort;
      mitten.push_back({o.y + o.h / 2, o.x, o.x + o.w, n, o.y, o.y + o.h});
    }
  std::sort(mitten.begin(), mitten.end(), [](const Mitte& a, const Mitte& b) { return a.y < b.y; });
  size_t zaehlungen = 0;
  // The engine's lines with a word whose middle lies between y0 and y1, reaching into x0..x1.
  auto zeilenDaneben = [&](int y0, int y1, int x0, int x1) {
    std::vector<int> gesehen;
    auto it = std::lower_bound(mitten.begin(), mitten.end(), y0, [](const Mitte& m, int y) { return m.y < y; });
    for (; it != mitten.end() && it->y < y1; ++it)
      if (it->x0 < x1 && it->x1 > x0) gesehen.push_back(it->zeile);
    std::sort(gesehen.begin(), gesehen.end());
    return static_cast<int>(std::unique(gesehen.begin(), gesehen.end()) - gesehen.begin());
  };
  const int halb = std::max(1, static_cast<int>(std::lround(kKorridor * hoehe / s)));
  // Where words stand evenly apart on a line (a justified column's line, spread the wider the
  // narrower the column, often wider than a line height), its text runs on across gaps that wide:
  // per row of the mask, the stretches of such runs of words (cells from, to, and the widest gap
  // in cells).
  std::vector<std::vector<std::array<int, 3>>> gleichmaessigeStrecken(static_cast<size_t>(maske.hoehe()));
  for (const auto& [n, zeile] : zeilen) {
    std::vector<size_t> ws = zeile;
    std::sort(ws.begin(), ws.end(), [&](size_t a, size_t b) { return woerter[a].ort.x < woerter[b].ort.x; });
    auto luecke = [&](size_t k) { return woerter[ws[k]].ort.x - woerter[ws[k - 1]].ort.x - woerter[ws[k - 1]].ort.w; };
    for (size_t von = 0; von + kGleichmaessigeLuecken < ws.size();) {
      // The longest run of words from `von` whose gaps are even.
      int enge = 1 << 30, weite = 0;
      size_t bis = von;
      while (bis + 1 < ws.size()) {
        const int l = luecke(bis + 1), e = std::min(enge, l), w = std::max(weite, l);
        if (e < kGleichmaessig * w) break;
        enge = e;
        weite = w;
        ++bis;
      }
      if (bis < von + kGleichmaessigeLuecken) {
        ++von;
        continue;
      }
      int oben = 1 << 30, unten = 0;
      for (size_t k = von; k <= bis; ++k) {
        oben = std::min(oben, woerter[ws[k]].ort.y);
        unten = std::max(unten, woerter[ws[k]].ort.y + woerter[ws[k]].ort.h);
      }
      const Bereich &erstes = woerter[ws[von]].ort, &letztes = woerter[ws[bis]].ort;
      for (int z = std::max(0, oben / s); z <= unten / s && z < maske.hoehe(); ++z)
        gleichmaessigeStrecken[static_cast<size_t>(z)].push_back(
            {erstes.x / s, (letztes.x + letztes.w) / s, weite / s + 2});
      von = bis;
    }
  }

  // How far the text runs on row z that starts within `suche` of column x0 in direction `schritt`,
  // across the gaps between its words (at most `luecke` wide, and with `gleich` those of the
  // stretches of evenly set words), up to `breit`. With `durch`, a gap between words that begins
  // before `breit` is looked across: a word beyond it shows the text runs that far.
  const int wortLuecke = std::max(1, hoehe / s), breit = static_cast<int>(std::lround(kSpalteBreit * hoehe / s));
  auto textBreite = [&](int z, int x0, int schritt, int suche, int luecke, bool gleich, bool durch) {
    for (int k = 0; k < suche && !maske.belegt(z, x0, x0); ++k) x0 += schritt;
    if (!maske.belegt(z, x0, x0)) return 0;
    int letzte = x0;
    for (int x = x0; std::abs(x - x0) <= breit || (durch && std::abs(letzte - x0) < breit); x += schritt) {
      if (maske.belegt(z, x, x)) {
        letzte = x;
        continue;
      }
      int weit = luecke;
      if (gleich && std::abs(x - x0) <= breit)
        for (const auto& [von, bis, w] : gleichmaessigeStrecken[static_cast<size_t>(z)])
          if (x > von && x < bis) weit = std::max(weit, w);
      if (std::abs(x - letzte) > weit) break;
    }
    return std::min(std::abs(letzte - x0), breit);
  };
  // Whether the words from `von` up to `bis` of a line (sorted by x) stand at a picture, which the
  // engine reads as white: white over them for a picture's height (`kSchnittMax`; the end of the
  // page's text is no picture) and under them more than a paragraph's gap (`kSchnittMin`), a
  // caption; or white under them for a picture's height, a heading over it. A table's header
  // under white (the end of a short column) has its rows close under it.
  const int bildHoehe = static_cast<int>(std::lround(kSchnittMax * hoehe / s));
  const int absatzHoehe = static_cast<int>(std::lround(kSchnittMin * hoehe / s));
  auto amBild = [&](const std::vector<size_t>& ws, size_t von, size_t bis) {
    int x0 = 1 << 30, x1 = 0, oben = 1 << 30, unten = 0;
    for (size_t k = von; k < bis; ++k) {
      const Bereich& o = woerter[ws[k]].ort;
      x0 = std::min(x0, o.x / s);
      x1 = std::max(x1, (o.x + o.w) / s);
      oben = std::min(oben, o.y / s);
      unten = std::max(unten, (o.y + o.h) / s);
    }
    // White rows from row z on in direction `schritt`, up to a picture's height; -1 where the
    // page's text ends before.
    auto weiss = [&](int z, int schritt) {
      int frei = 0;
      for (; frei < bildHoehe; z += schritt, ++frei) {
        if (z < 0 || z >= maske.hoehe()) return -1;
        if (maske.belegt(z, x0, x1)) break;
      }
      return frei;
    };
    const int darueber = weiss(oben - 1, -1), darunter = weiss(unten + 1, 1);
    return darunter >= bildHoehe || (darueber >= bildHoehe && (darunter < 0 || darunter >= absatzHoehe));
  };
  // Whether a word starting at x1 on line `zeile` lines up with the text beyond the corridor at
  // column `x` of the mask from row a to b (`kBuendig`): on each other line with a word there, the
  // first word starting right of the corridor's middle, up to `reichweite` cells on.
  auto buendig = [&](int x, int a, int b, int reichweite, int x1, int zeile) {
    std::vector<std::pair<int, int>> anfaenge;  // line, its first word's start beyond the corridor
    auto it = std::lower_bound(mitten.begin(), mitten.end(), a * s, [](const Mitte& m, int y) { return m.y < y; });
    for (; it != mitten.end() && it->y < (b + 1) * s; ++it)
      if (it->zeile != zeile && it->x0 > x * s && it->x0 <= (x + reichweite) * s)
        anfaenge.push_back({it->zeile, it->x0});
    std::sort(anfaenge.begin(), anfaenge.end());
    int gleich = 0;
    for (size_t k = 0; k < anfaenge.size(); ++k) {
      const bool ersterDerZeile = k == 0 || anfaenge[k].first != anfaenge[k - 1].first;
      if (ersterDerZeile && std::abs(anfaenge[k].second - x1) <= kBuendig * hoehe) ++gleich;
    }
    return gleich >= kKorridorZeilen;
  };
  // Is there a column gap between the words ending at x0 and starting at x1 on the line through y,
  // which reaches from `oben` to `unten`? Its words stand up to `linksWeit` and `rechtsWeit` apart
  // on either side where they are set evenly; `deutlich` when the gap stands out of its line, `klar`
  // when it stands out far; its text on the left or the right stands at a picture (`amBild`) with
  // `linksBild` or `rechtsBild`; `zweiWorte` when it is the one gap of a line of two words; the line
  // is the engine's line `zeile`.
  auto spaltenluecke = [&](int x0, int x1, int y, int oben, int unten, int linksWeit, int rechtsWeit, bool deutlich,
                           bool klar, bool linksBild, bool rechtsBild, bool zweiWorte, int zeile) {
    const int links = x0 / s, rechts = x1 / s, mitte = y / s;
    const int reichweite = rechts - links + 2 * hoehe / s;
    for (int x = links + halb; x <= rechts - halb; x += halb) {
      int a = mitte, b = mitte;
      while (a > 0 && !maske.belegt(a - 1, x - halb, x + halb)) --a;
      while (b + 1 < maske.hoehe() && !maske.belegt(b + 1, x - halb, x + halb)) ++b;
      // The lines beside the corridor on either side, how wide the white is on the lines with text
      // on both sides, and how far their text runs on either side (`...Gleich`: across the even
      // gaps of every line, and through a gap between words at the measure's end).
      std::vector<int> breiten, linksBreit, rechtsBreit, linksGleich, rechtsGleich;
      int linksZeilen = 0, rechtsZeilen = 0;
      bool warLinks = false, warRechts = false;
      int anfang = -1;
      // Beside a gap that stands out far, the lines the corridor runs past are also looked for as
      // far as a column's text runs (`weitLinks`, `weitRechts`): exercises set ragged end their
      // short lines far from the white. Only lines that lie wholly beside it count there, not those
      // it ends at, whose words may reach into its first or last row on both sides.
      int weitLinks = 0, weitRechts = 0, linksAb = -1, rechtsAb = -1;
      for (int r = a; r <= b + 1 && klar; ++r) {
        const bool l = r <= b && maske.belegt(r, x - breit, x - halb - 1);
        const bool re = r <= b && maske.belegt(r, x + halb + 1, x + breit);
        // A line ends at the first row without it: counted where it began after the first row and
        // ended before the last.
        if (l && linksAb < 0) linksAb = r;
        if (!l && linksAb >= 0) {
          weitLinks += linksAb > a && r <= b;
          linksAb = -1;
        }
        if (re && rechtsAb < 0) rechtsAb = r;
        if (!re && rechtsAb >= 0) {
          weitRechts += rechtsAb > a && r <= b;
          rechtsAb = -1;
        }
      }
      // The measure of row `zeile` on the left (`links`) or the right, into `text` and, across even
      // gaps, `gleichText`.
      auto messen = [&](int zeile, bool links, int& text, int& gleichText) {
        // (A gap of the mask is up to two cells wider than in the picture.)
        const bool eigene = zeile >= oben / s && zeile <= unten / s;
        const int luecke = std::max(wortLuecke, eigene ? (links ? linksWeit : rechtsWeit) / s + 2 : 0);
        const int x0 = links ? x - halb - 1 : x + halb + 1, schritt = links ? -1 : 1;
        // Beside columns (see below) a line is measured through to its full length: a gap between
        // its words at the measure's end does not make it short.
        const bool gleich = !gleichmaessigeStrecken[static_cast<size_t>(zeile)].empty();
        text = std::max(text, textBreite(zeile, x0, schritt, reichweite, luecke, false, false));
        gleichText = std::max(gleichText, textBreite(zeile, x0, schritt, reichweite, luecke, gleich, true));
      };
      // The runs of rows with text on both sides lower than half a line (the measures' index, the
      // rows from and to).
      std::vector<std::array<int, 3>> streifen;
      for (int r = a; r <= b + 1; ++r) {
        const bool l = r <= b && maske.belegt(r, x - reichweite, x - halb - 1);
        const bool re = r <= b && maske.belegt(r, x + halb + 1, x + reichweite);
        linksZeilen += l && !warLinks;
        rechtsZeilen += re && !warRechts;
        warLinks = l;
        warRechts = re;
        if (l && re && anfang < 0) anfang = r;
        if ((l && re) || anfang < 0) continue;
        const int z = (anfang + r - 1) / 2;
        int von = x - halb, bis = x + halb;
        while (von > x - reichweite && !maske.belegt(z, von - 1, von - 1)) --von;
        while (bis < x + reichweite && !maske.belegt(z, bis + 1, bis + 1)) ++bis;
        breiten.push_back(bis - von + 1);
        int textLinks = 0, textRechts = 0, gleichLinks = 0, gleichRechts = 0;
        for (int zeile = anfang; zeile < r; ++zeile) {
          messen(zeile, true, textLinks, gleichLinks);
          messen(zeile, false, textRechts, gleichRechts);
        }
        if (2 * (r - anfang) * s < hoehe) streifen.push_back({static_cast<int>(linksBreit.size()), anfang, r});
        linksBreit.push_back(textLinks);
        rechtsBreit.push_back(textRechts);
        linksGleich.push_back(gleichLinks);
        rechtsGleich.push_back(gleichRechts);
        anfang = -1;
      }
      // Beside a picture the corridor runs past the one line at it on that side, a caption or a
      // heading, and past a column on the other: there is no white between columns on lines above
      // and below to measure the gap against (nor, beside a caption's tall figure reaching up to the
      // line above on the other side, only that edge of two lines).
      const bool bild =
          (linksBild && rechtsZeilen >= kDeutlichZeilen) || (rechtsBild && linksZeilen >= kDeutlichZeilen);
      if (!bild && (linksZeilen < kKorridorZeilen || rechtsZeilen < kKorridorZeilen) &&
          (b - a + 1) * s >= kDeutlichZeilen * hoehe && ++zaehlungen <= kMaxZeilenZaehlungen) {
        const int y0 = a * s, y1 = (b + 1) * s;
        const int nebenLinks = zeilenDaneben(y0, y1, (x - reichweite) * s, (x - halb) * s);
        const int nebenRechts = zeilenDaneben(y0, y1, (x + halb + 1) * s, (x + reichweite + 1) * s);
        if (std::min(nebenLinks, nebenRechts) >= kDeutlichZeilen) {
          linksZeilen = std::max(linksZeilen, nebenLinks);
          rechtsZeilen = std::max(rechtsZeilen, nebenRechts);
        }
      }
      if (klar && std::min(weitLinks, weitRechts) >= kKorridorZeilen) {
        linksZeilen = std::max(linksZeilen, weitLinks);
        rechtsZeilen = std::max(rechtsZeilen, weitRechts);
      }
      if (!bild && (linksZeilen < kKorridorZeilen || rechtsZeilen < kKorridorZeilen)) continue;
      // Between the columns of a table the text on both sides is short: its cells. Beside a corridor
      // running past `kDeutlichZeilen` lines on either side, a justified line runs on across all its
      // even gaps (two narrow columns side by side, each spreading its words more than a line
      // height apart); past fewer lines only the line looked at does: white lined up by chance in
      // the wide gaps of two or three lines of a justified paragraph is no column gap.
      const bool spalten = std::min(linksZeilen, rechtsZeilen) >= kDeutlichZeilen;
      const std::vector<int>& textLinks = spalten ? linksGleich : linksBreit;
      const std::vector<int>& textRechts = spalten ? rechtsGleich : rechtsBreit;
      // Where the columns' lines are set off in height, the rows with text on both sides are a
      // sliver of a line's letters (its ascenders), which measure it short: where the text looks
      // short, each side of such a run is measured again through the middle of a word of its line
      // that reaches into the run, where all of that line's words stand. (A table's cells stand side
      // by side, their rows at one height.)
      if (!streifen.empty() && !textLinks.empty() && (median(textLinks) < breit || median(textRechts) < breit)) {
        for (size_t nr = 0; nr < std::min(streifen.size(), kMaxStreifen); ++nr) {
          const auto& [k, von, bis] = streifen[nr];
          std::array<int, 2> mitte{-1, -1};  // left, right
          auto it = std::lower_bound(mitten.begin(), mitten.end(), von * s - 2 * hoehe,
                                     [](const Mitte& m, int y) { return m.y < y; });
          for (; it != mitten.end() && it->y < bis * s + 2 * hoehe && (mitte[0] < 0 || mitte[1] < 0); ++it) {
            const int z = it->y / s;
            if (it->oben >= bis * s || it->unten <= von * s || z < a || z > b) continue;
            if (mitte[0] < 0 && it->x0 < (x - halb) * s && it->x1 > (x - reichweite) * s) mitte[0] = z;
            if (mitte[1] < 0 && it->x0 < (x + reichweite + 1) * s && it->x1 > (x + halb + 1) * s) mitte[1] = z;
          }
          const auto i = static_cast<size_t>(k);
          if (mitte[0] >= 0) messen(mitte[0], true, linksBreit[i], linksGleich[i]);
          if (mitte[1] >= 0) messen(mitte[1], false, rechtsBreit[i], rechtsGleich[i]);
        }
      }
      if (!textLinks.empty() && median(textLinks) < breit && median(textRechts) < breit) continue;
      // A line of two words (see below) is cut only between columns of text on both sides: a
      // table's row of two cells has short text on one side at least.
      if (zweiWorte && (textLinks.empty() || median(textLinks) < breit || median(textRechts) < breit)) continue;
      // An ordinary gap of a line across the page that happens to lie over a column gap is far
      // narrower than the white between the columns, and no wider than the line's other gaps.
      if (breiten.empty() || (deutlich && spalten) || klar || bild ||
          rechts - links + 1 >= kLueckeGegenSpalte * median(breiten) ||
          (deutlich && buendig(x, a, b, reichweite, x1, zeile)))
        return true;
    }
    return false;
  };

  size_t gepruefte = 0;
  for (auto& [n, ws] : zeilen) {
    std::sort(ws.begin(), ws.end(), [&](size_t a, size_t b) { return woerter[a].ort.x < woerter[b].ort.x; });
    std::vector<int> luecken;
    for (size_t k = 1; k < ws.size(); ++k)
      luecken.push_back(woerter[ws[k]].ort.x - woerter[ws[k - 1]].ort.x - woerter[ws[k - 1]].ort.w);
    const int ueblich = median(luecken);
    // The widest of the gaps from `von` to `bis` where they are even, else 0.
    auto gleichmaessig = [&](size_t von, size_t bis) {
      if (bis < von + kGleichmaessigeLuecken) return 0;
      const auto [enge, weite] = std::minmax_element(luecken.begin() + von, luecken.begin() + bis);
      return *enge >= kGleichmaessig * *weite ? *weite : 0;
    };
    // The line's usual gap beside gap `k` of a piece begun at word `anfang`: the median of the gaps
    // on the side where they are narrower (a justified line runs on across the gap into a column
    // set tighter).
    auto ueblichBeiseite = [&](size_t anfang, size_t k) {
      const auto von = luecken.begin() + static_cast<std::ptrdiff_t>(anfang);
      const auto bei = luecken.begin() + static_cast<std::ptrdiff_t>(k);
      int eng = ueblich;
      if (k > anfang + 1) eng = std::min(eng, median({von, bei - 1}));
      if (k < luecken.size()) eng = std::min(eng, median({bei, luecken.end()}));
      return eng;
    };
    Abschnitt teil;
    auto abschliessen = [&]() {
      if (teil.woerter.empty()) return;
      teil.ort = umfassend(teil.woerter, [&](size_t i) { return woerter[i].ort; });
      teil.zellen = stehenInZellen(teil.woerter, woerter, hoehe);
      aus.push_back(std::move(teil));
      teil = {};
    };
    for (size_t k = 0; k < ws.size(); ++k) {
      if (k > 0) {
        const Bereich &a = woerter[ws[k - 1]].ort, &b = woerter[ws[k]].ort;
        const int x0 = a.x + a.w, x1 = b.x;
        const int y = (std::max(a.y, b.y) + std::min(a.y + a.h, b.y + b.h)) / 2;
        // A line of two words, neither of them a speck, has no other gap to set this one against:
        // the corridor tells whether it is the white between two columns of text (the last words
        // of two paragraphs or exercises side by side, or a paragraph's first letter the engine
        // read apart from its word and on with the line beside it). A speck read as a word beside
        // a line is not cut off from it to stand alone in the margin.
        const bool zweiSichere = ws.size() == 2 && keinFleck(woerter[ws[0]], hoehe) && keinFleck(woerter[ws[1]], hoehe);
        const double gegenWorte =
            zweiSichere ? 0.0 : kLueckeGegenWorte * ueblichBeiseite(k - teil.woerter.size(), k);
        const double noetig = std::max({2.0 * halb * s + 2, kLueckeMin * hoehe, gegenWorte});
        if (x1 - x0 > noetig && ++gepruefte <= kMaxLuecken &&
            spaltenluecke(x0, x1, y, std::min(a.y, b.y), std::max(a.y + a.h, b.y + b.h), gleichmaessig(0, k - 1),
                          gleichmaessig(k, luecken.size()), x1 - x0 >= kLueckeDeutlich * ueblich,
                          x1 - x0 >= kLueckeKlar * ueblich && x1 - x0 >= kLueckeKlarMin * hoehe,
                          amBild(ws, k - teil.woerter.size(), k), amBild(ws, k, ws.size()), zweiSichere, n))
          abschliessen();
      }
      teil.woerter.push_back(ws[k]);
    }
    abschliessen();
  }
  doppeltGeleseneVereinen(aus, woerter, hoehe);
  spaltenVonZellen(aus, woerter, hoehe);
  return aus;
}

bool istRauschen(const Abschnitt& a, const std::vector<Wort>& woerter) {
  bool sicheresWort = false, klaresWort = false;
  double zeichen = 0, glaubhaft = 0, sicherheit = 0;
  for (size_t i : a.woerter) {
    const Wort& w = woerter[i];
    const auto n = std::count_if(w.text.begin(), w.text.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
    });
    if (w.bekannt || (w.sicherheit >= kRauschWort && n >= 2)) sicheresWort = true;
    const auto m = static_cast<double>(std::count_if(w.text.begin(), w.text.end(), buchstabeOderZiffer));
    if ((w.bekannt && w.sicherheit >= kGeratenesWort) || (w.sicherheit >= kRauschWort && n >= 2))
      glaubhaft += m;
    if (w.bekannt && w.sicherheit >= kRauschWort && m >= 4) klaresWort = true;
    zeichen += m;
    sicherheit += m * w.sicherheit;
  }
  // Words the engine's lists lack, none read confidently: noise, unless the system's dictionaries
  // know one of them (a header or heading of compounds, "Prozentrechnung", read at 0.7). They are
  // asked only here, for a line about to be dropped.
  if (!sicheresWort)
    return std::none_of(a.woerter.begin(), a.woerter.end(), [&](size_t i) {
      return woerter[i].sicherheit >= kNachschlagenAb && systemWoerterbuch().kennt(woerter[i].text);
    });
  return !klaresWort && zeichen >= kRauschZeichen && glaubhaft < kGlaubhaft * zeichen &&
         sicherheit < kRauschSicherheit * zeichen;
}

namespace {

// Whether the words of a piece stand one under another (`kStapelHoehe`).
bool gestapelt(const Abschnitt& a, const std::vector<Wort>& woerter, int hoehe) {
  if (a.woerter.size() < 2 || a.ort.h <= kStapelHoehe * hoehe) return false;
  // Each word's left and right edge, then its top and bottom.
  std::vector<std::pair<int, int>> spannen;
  for (size_t i : a.woerter) spannen.push_back({woerter[i].ort.x, woerter[i].ort.x + woerter[i].ort.w});
  std::sort(spannen.begin(), spannen.end());
  int rechts = spannen.front().second;
  for (size_t k = 1; k < spannen.size(); ++k) {
    if (spannen[k].first >= rechts) return false;
    rechts = std::max(rechts, spannen[k].second);
  }
  spannen.clear();
  for (size_t i : a.woerter) spannen.push_back({woerter[i].ort.y, woerter[i].ort.y + woerter[i].ort.h});
  std::sort(spannen.begin(), spannen.end());
  for (size_t k = 1; k < spannen.size(); ++k) {
    const auto& [oben, unten] = spannen[k];
    const auto& [obenDavor, untenDavor] = spannen[k - 1];
    if (2 * (std::min(unten, untenDavor) - oben) > std::min(unten - oben, untenDavor - obenDavor)) return false;
  }
  return true;
}

}  // namespace

std::string textInLesefolge(const std::vector<Wort>& woerter, std::vector<Bereich>* orte) {
  std::vector<Abschnitt> teile = abschnitte(woerter);
  const int hoehe = zeilenHoeheVon(woerter);
  std::vector<bool> laerm(teile.size());
  for (size_t i = 0; i < teile.size(); ++i)
    laerm[i] = gestapelt(teile[i], woerter, hoehe) || istRauschen(teile[i], woerter);
  // A row of cells between rows of its table that were read well (no noise, at a mean confidence
  // of `kTabelleGelesen`) is the table's, however badly it was read (names and prices on a small
  // photo, at 0.7): noise does not stand in a table's body. Up and down from it, row after row of
  // cells one under the other (at most `kTabellenSchritte`, each a line height or more from the
  // last: a rule read as letters lies closer), a row read well is reached. Garbage read from a
  // picture stands in cells too, between more garbage that passed for text, unsurely.
  if (teile.size() <= kMaxTeile) {
    auto erreicht = [&](size_t i, int richtung) {
      for (int schritt = 0; schritt < kTabellenSchritte; ++schritt) {
        size_t naechste = teile.size();
        for (size_t k = 0; k < teile.size(); ++k) {
          const int d = richtung * (mitteY(teile[k].ort) - mitteY(teile[i].ort));
          if (k == i || !teile[k].zellen || d < hoehe ||
              d > kZeilenLueckeTabelle * hoehe + teile[i].ort.h || !gemeinsameBreite(teile[k].ort, teile[i].ort))
            continue;
          if (naechste == teile.size() || richtung * mitteY(teile[k].ort) < richtung * mitteY(teile[naechste].ort))
            naechste = k;
        }
        if (naechste == teile.size()) return false;
        if (!laerm[naechste]) {
          double summe = 0;
          for (size_t w : teile[naechste].woerter) summe += woerter[w].sicherheit;
          return summe >= kTabelleGelesen * static_cast<double>(teile[naechste].woerter.size());
        }
        i = naechste;
      }
      return false;
    };
    std::vector<bool> imTabellenkoerper(teile.size(), false);
    for (size_t i = 0; i < teile.size(); ++i)
      imTabellenkoerper[i] = laerm[i] && teile[i].zellen && erreicht(i, -1) && erreicht(i, 1);
    for (size_t i = 0; i < teile.size(); ++i) laerm[i] = laerm[i] && !imTabellenkoerper[i];
  }
  size_t behalten = 0;
  for (size_t i = 0; i < teile.size(); ++i) {
    if (laerm[i]) continue;
    if (behalten != i) teile[behalten] = std::move(teile[i]);
    ++behalten;
  }
  teile.resize(behalten);
  teile = tabellenZeilen(std::move(teile), woerter, hoehe);
  std::vector<Bereich> bereiche;
  std::vector<bool> zellen;
  for (const Abschnitt& a : teile) {
    bereiche.push_back(a.ort);
    zellen.push_back(a.zellen);
  }
  std::string text;
  for (size_t i : lesefolge(bereiche, hoehe, zellen)) {
    if (!text.empty()) text += '\n';
    bool erstes = true;
    for (size_t w : teile[i].woerter) {
      if (!erstes) text += ' ';
      text += woerter[w].text;
      erstes = false;
    }
    if (orte) orte->push_back(teile[i].ort);
  }
  return text;
}

}  // namespace ocr
