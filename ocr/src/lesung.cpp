#include "lesung.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <span>

#include "bewertung.hpp"
#include "bild.hpp"
#include "foto.hpp"
#include "lesefolge.hpp"
#include "rauschen.hpp"
#include "verwackelt.hpp"

namespace ocr {
namespace {

// The engine takes a picture's resolution below this as unknown, and estimates it from the size of
// the text on the page.
constexpr int kUnbekannteDpi = 70;

// Processor seconds for a reading: a base for the engine's fixed costs and the text's
// recognition, and a share by the picture's size for its layout analysis. Readings of the corpus
// photos take between a third and a half of this.
constexpr double kFristSockel = 3.0;
constexpr double kFristJeMegapixel = 0.4;
constexpr double kFristHoechstens = 10.0;
// All readings of one page picture: a few readings of its size, and never so much that a photo of
// twelve megapixels could take more than twenty seconds with its preparation.
constexpr double kBudgetLesungen = 4.5;
constexpr double kBudgetHoechstens = 16.0;
// The same work takes several times as long in a build with the address sanitizer.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kBau = 10.0;
#else
constexpr double kBau = 1.0;
#endif

// Type so small that its height gives a resolution of at most this (`dpiAusSchrift`: marks about
// 7 pixels high in their middle) runs together where the engine thresholds it: a low-resolution
// photo of a page, or a page far off in a photo. It is read again at twice the size, where that
// picture stays as small as the thorough preparation's (`kGruendlichPixel`).
constexpr int kKleineSchrift = 105;
bool kleineSchrift(int schrift) { return schrift > 0 && schrift <= kKleineSchrift; }

// A reading is in doubt with fewer letters than this, more than this share of them in doubtful
// words, or fewer letters than this share of the letter-like marks in the text blocks found on the
// picture (a column in shadow, a block drowned in noise). It is poor, worth the thorough
// preparation, past the second pair of bounds.
constexpr size_t kKaumText = 20;
constexpr double kZweifelAnteil = 0.03;
constexpr double kVerpasst = 0.7;
constexpr double kSchlechtAnteil = 0.1;
constexpr double kSchlechtVerpasst = 0.5;
// The photo as it was taken, read last, replaces a reading of a prepared picture only when it is
// worth this share more, where its lines lay tilted by at least this many degrees.
constexpr double kRohVorsprung = 0.01;
constexpr double kSchiefeZeilen = 2.0;
// A reading that cannot tell its words is doubted below this confidence.
constexpr double kZweifel = 0.93;

// A line another reading found where the kept one read nothing is added with at least this many
// letters, half of them in words of the lists read at least this confidently.
constexpr size_t kErgaenzenBuchstaben = 6;
constexpr double kSicherBekannt = 0.85;
// Each word of the other reading is set against every word read: past this many pairs (noise read
// as thousands of words), no lines are added.
constexpr double kMaxErgaenzenVergleiche = 4e6;
// The text a block left untouched holds is kept when at least this share of its letters are in
// words that are no doubtful ones. A word from the word lists read with less confidence than this
// is a guess: noise read alone comes out as short listed words ("in", "re", "He").
constexpr double kBlockMitText = 0.5;
constexpr double kGeraten = 0.5;

PixPtr grauVon(Pix* bild) {
  if (pixGetDepth(bild) == 32) return PixPtr(pixConvertRGBToLuminance(bild));
  return PixPtr(pixClone(bild));
}

int64_t pixelVon(Pix* bild) { return static_cast<int64_t>(pixGetWidth(bild)) * pixGetHeight(bild); }

// Processor time left for the readings of one page picture.
class Arbeit {
 public:
  explicit Arbeit(double sekunden) : rest_(sekunden) {}
  // Whether what is left covers a reading of a picture of this size.
  bool reicht(int64_t pixel) const { return leseFrist(pixel) <= rest_; }
  // Whether it covers readings of pictures of both sizes, one after the other.
  bool reichtFuer(int64_t pixel, int64_t danach) const { return leseFrist(pixel) + leseFrist(danach) <= rest_; }
  // The reading's share, when what is left covers it: of the whole picture, or of the given pixels
  // of it (blocks read alone, which are all that is thresholded and laid out).
  std::optional<double> nehmen(Pix* bild) { return nehmen(pixelVon(bild)); }
  std::optional<double> nehmen(int64_t pixel) {
    const double frist = leseFrist(pixel);
    if (frist > rest_) return std::nullopt;
    rest_ -= frist;
    return frist;
  }

 private:
  double rest_;
};

struct Kandidat {
  Erkennung erkennung;
  Bewertung bewertung;
  Pix* bild = nullptr;
  int dpi = 0;
};

bool imZweifel(const Kandidat& k, int marken, double zweifelAnteil, double verpasst) {
  const Bewertung& b = k.bewertung;
  if (b.buchstaben < kKaumText) return true;
  if (k.erkennung.woerter.empty()) return k.erkennung.sicherheit < kZweifel;
  const auto n = static_cast<double>(b.buchstaben);
  return static_cast<double>(b.zweifelhaft) > zweifelAnteil * n || (marken > 0 && n < verpasst * marken);
}

// Whether a reading missed most of the text: fewer letters than the poor reading's share of the
// letter-like marks in the text blocks found on the picture.
bool vielVerpasst(const std::optional<Kandidat>& k, int marken) {
  return k && marken > 0 && static_cast<double>(k->bewertung.buchstaben) < kSchlechtVerpasst * marken;
}

// The text blocks of a picture read, on a light-evened copy where the picture was not prepared.
std::vector<Bereich> bloeckeVon(Pix* bild, bool vorbereitet) {
  if (vorbereitet) return textbloecke(bild);
  PixPtr hell = lichtAusgleichen(bild);
  return hell ? textbloecke(hell.get()) : std::vector<Bereich>{};
}

// Whether the middle of a word's box lies inside `ort`.
bool mitteIn(const Wort& w, const Bereich& ort) {
  const int mx = w.ort.x + w.ort.w / 2, my = w.ort.y + w.ort.h / 2;
  return mx >= ort.x && mx < ort.x + ort.w && my >= ort.y && my < ort.y + ort.h;
}

// Whether a word lies where text was read already: its middle inside a word of `gelesen`, or most
// of its box over such words (the tail of a line read a second time from a block whose box cuts
// into it, its first word a part of the line's words).
bool schonGelesen(const Wort& w, std::span<const Wort> gelesen) {
  int64_t bedeckt = 0;
  for (const Wort& v : gelesen) {
    const Bereich& o = v.ort;
    if (mitteIn(w, o)) return true;
    const int64_t b = std::min(w.ort.x + w.ort.w, o.x + o.w) - std::max(w.ort.x, o.x);
    const int64_t h = std::min(w.ort.y + w.ort.h, o.y + o.h) - std::max(w.ort.y, o.y);
    if (b > 0 && h > 0) bedeckt += b * h;
  }
  return 2 * bedeckt > int64_t{w.ort.w} * w.ort.h;
}

// The words of a reading of blocks one by one, each place read once: where the boxes of blocks
// overlap, a later block reads again what an earlier one read. (The words of one of the engine's
// lines are its reading of different ink, however their boxes lie.)
Erkennung einmalGelesen(Erkennung e) {
  std::vector<Wort> einmal;
  size_t frueher = 0;  // the words kept of the lines before this one
  for (size_t i = 0; i < e.woerter.size(); ++i) {
    Wort& w = e.woerter[i];
    if (i > 0 && e.woerter[i - 1].zeile != w.zeile) frueher = einmal.size();
    if (!schonGelesen(w, std::span<const Wort>(einmal).first(frueher))) einmal.push_back(std::move(w));
  }
  e.woerter = std::move(einmal);
  return e;
}

// Where the engine's layout found blocks that overlap (a table's row, a line beside a picture), it
// reads the same ink in two lines. Of two lines, all letters of one lying over the other's words,
// the one worth less loses the words it read there again. A line only part of which lies over the
// other (a table's row read on into cells of its own) is left whole: its rest alone would fall out of
// its place in the reading order.
void doppeltGelesenesWeglassen(std::vector<Wort>& woerter) {
  std::map<int, std::vector<Wort>> nachZeile;
  for (Wort& w : woerter) nachZeile[w.zeile].push_back(std::move(w));
  std::vector<std::vector<Wort>> zeilen;
  std::vector<Bereich> orte;
  std::vector<double> werte;
  for (auto& [n, ws] : nachZeile) {
    orte.push_back(umfassend(ws, [](const Wort& w) { return w.ort; }));
    Erkennung e;
    e.woerter = ws;
    werte.push_back(bewerten(e).wert);
    zeilen.push_back(std::move(ws));
  }
  // Whether all letters of line `a` lie over words of line `b`.
  auto ueber = [&](size_t a, size_t b) {
    size_t alle = 0, bedeckt = 0;
    for (const Wort& w : zeilen[a]) {
      const size_t n = buchstabenVon(w.text);
      alle += n;
      if (schonGelesen(w, zeilen[b])) bedeckt += n;
    }
    return alle > 0 && bedeckt == alle;
  };
  for (size_t a = 0; a < zeilen.size(); ++a)
    for (size_t b = a + 1; b < zeilen.size(); ++b) {
      const Bereich &p = orte[a], &q = orte[b];
      if (std::min(p.x + p.w, q.x + q.w) <= std::max(p.x, q.x) ||
          std::min(p.y + p.h, q.y + q.h) <= std::max(p.y, q.y) || !(ueber(a, b) || ueber(b, a)))
        continue;
      const size_t schlechter = werte[a] < werte[b] ? a : b, besser = a + b - schlechter;
      std::erase_if(zeilen[schlechter], [&](const Wort& w) { return schonGelesen(w, zeilen[besser]); });
    }
  woerter.clear();
  for (std::vector<Wort>& ws : zeilen)
    for (Wort& w : ws) woerter.push_back(std::move(w));
}

// Adds to `k` the text of the blocks it left untouched, read one by one, where they hold text; when
// no work is left for that, the confidence falls by the share of the blocks' area left unread.
void offeneLesen(Kandidat& k, bool vorbereitet, Arbeit& arbeit, Erkenner& erkenner) {
  // A reader that cannot place the text it read cannot tell what it left untouched.
  if (k.erkennung.woerter.empty() && buchstabenVon(k.erkennung.text) > 0) return;
  const std::vector<Bereich> bloecke = bloeckeVon(k.bild, vorbereitet);
  if (bloecke.empty()) return;
  const std::vector<Bereich> offen = offeneBloecke(bloecke, k.erkennung.zeilen);
  if (offen.empty()) return;
  // The share of the text blocks' area that is open.
  double flaecheAlle = 0, flaecheOffen = 0;
  for (const Bereich& b : bloecke) flaecheAlle += static_cast<double>(b.w) * b.h;
  for (const Bereich& b : offen) flaecheOffen += static_cast<double>(b.w) * b.h;
  const double anteilOffen = flaecheAlle > 0 ? flaecheOffen / flaecheAlle : 0.0;
  const std::optional<double> frist = arbeit.nehmen(static_cast<int64_t>(flaecheOffen));
  if (!frist) {
    k.erkennung.sicherheit *= 1.0 - anteilOffen;
    return;
  }
  Erkennung gelesen = erkenner.bloeckeErkennen(k.bild, k.dpi, offen, {*frist, true});
  if (gelesen.woerter.empty()) {
    // A reader that cannot place its words: what it found follows the text.
    if (buchstabenVon(gelesen.text) >= kKaumText)
      k.erkennung.text += (k.erkennung.text.empty() ? "" : "\n") + gelesen.text;
    return;
  }
  // Each block's words join the reading, as lines of their own, where they are worth it.
  int zeile = 0;
  for (const Wort& w : k.erkennung.woerter) zeile = std::max(zeile, w.zeile + 1);
  for (const Bereich& b : offen) {
    Erkennung teil;
    for (const Wort& w : gelesen.woerter) {
      // Where the page's reading read text, the block's words are left out.
      if (mitteIn(w, b) && !schonGelesen(w, k.erkennung.woerter)) teil.woerter.push_back(w);
    }
    const Bewertung wert = bewerten(teil);
    double text = static_cast<double>(wert.buchstaben) - static_cast<double>(wert.zweifelhaft);
    for (const Wort& w : teil.woerter)
      if (w.bekannt && w.sicherheit < kGeraten) text -= static_cast<double>(buchstabenVon(w.text));
    if (wert.buchstaben == 0 || text < kBlockMitText * static_cast<double>(wert.buchstaben)) continue;
    for (Wort& w : teil.woerter) {
      w.zeile += zeile;
      k.erkennung.woerter.push_back(std::move(w));
    }
  }
}

// Rows of a table with a rule under each: the engine's layout of the page took the rules for part
// of the rows' letters and read the rows as a few words it doubted ("2em iH" for "20 cm 25", a rule
// as "_"), which are then left out as noise. Read again as one block, the rules drawn white and one
// threshold for the block, the same rows come out whole. A line is read again where its words are
// on average read with less confidence than this, and a rule runs through the place it was read
// from, at least this many times as long as the page's words are tall in their middle (no stroke of
// a letter is).
constexpr double kLinieZweifel = 0.6;
constexpr double kLinieLang = 5.0;
// The rows read again replace the line where they are worth more and read on average with at least
// this confidence (short words and numbers of a table's cells are read with less than a paragraph's).
constexpr double kLinieSicher = 0.8;
// At most this many such places are read again, of at most twice as many doubtful lines: a page of
// them is no table but noise.
constexpr size_t kLinienHoechstens = 12;

// The ink of a picture in which rules show as long runs: a rule is thin, often light grey, and drawn
// soft at its edges where it crosses from one row of pixels to the next, so a threshold far lighter
// than for letters, and rows joined a pixel up and down, keep it one run.
PixPtr linienVorlage(Pix* bild) {
  PixPtr grau(pixConvertTo8(bild, 0));
  PixPtr binaer = grau ? PixPtr(pixThresholdToBinary(grau.get(), 230)) : nullptr;
  return binaer ? PixPtr(pixDilateBrick(nullptr, binaer.get(), 1, 3)) : nullptr;
}

// The rules that run through the given place of a picture, as a mask of that place, a little wider
// than drawn; nothing where none does.
PixPtr linienIn(Pix* bild, const Bereich& ort, int laenge) {
  Box* box = boxCreate(ort.x, ort.y, ort.w, ort.h);
  PixPtr teil(pixClipRectangle(bild, box, nullptr));
  boxDestroy(&box);
  if (!teil || pixGetWidth(teil.get()) < laenge) return nullptr;
  PixPtr dicker = linienVorlage(teil.get());
  PixPtr linien = dicker ? PixPtr(pixOpenBrick(nullptr, dicker.get(), laenge, 1)) : nullptr;
  l_int32 leer = 1;
  if (!linien || pixZero(linien.get(), &leer) != 0 || leer) return nullptr;
  return PixPtr(pixDilateBrick(nullptr, linien.get(), 3, 3));
}

// Tables with a rule under each row whose rows the reading lost altogether or in part: the engine's
// layout left the rows out with their rules, or kept only their first cells ("Pfannkuchen" read,
// "Mehl 250 g 125 g" beside it not), and no doubtful line was read there to read again. Three rules
// or more, one under the other as far apart as a table's rows (`kZeilenAbstand` word heights at
// most), of one length and start; places where a row between two of them holds no word read, or
// ink of which more than `kUngelesenAnteil` lies outside the words read (at the grey level of
// letters, `kTinte`). The place of each such table, with its header row above its first rule.
// Nothing on a picture of more rules than a page of tables has.
constexpr double kZeilenAbstand = 4.0;
constexpr int kTabellenRegelnHoechstens = 300;
constexpr double kUngelesenAnteil = 0.4;
constexpr int kTinte = 160;

// The share of the ink in `zeile` of the letters' grey picture `tinte` that lies outside the boxes
// of `woerter`; 0 where it holds no ink.
double ungelesenerAnteil(Pix* tinte, const Bereich& zeile, const std::vector<Wort>& woerter) {
  Box* box = boxCreate(zeile.x, zeile.y, zeile.w, zeile.h);
  PixPtr teil(pixClipRectangle(tinte, box, nullptr));
  boxDestroy(&box);
  l_int32 alle = 0;
  if (!teil || pixCountPixels(teil.get(), &alle, nullptr) != 0 || alle == 0) return 0;
  for (const Wort& w : woerter) {
    const int x0 = std::max(w.ort.x, zeile.x) - zeile.x, x1 = std::min(w.ort.x + w.ort.w, zeile.x + zeile.w) - zeile.x;
    const int y0 = std::max(w.ort.y, zeile.y) - zeile.y, y1 = std::min(w.ort.y + w.ort.h, zeile.y + zeile.h) - zeile.y;
    if (x1 <= x0 || y1 <= y0) continue;
    Box* wort = boxCreate(x0, y0, x1 - x0, y1 - y0);
    pixClearInRect(teil.get(), wort);
    boxDestroy(&wort);
  }
  l_int32 frei = 0;
  pixCountPixels(teil.get(), &frei, nullptr);
  return static_cast<double>(frei) / alle;
}

std::vector<Bereich> tabellenMitLuecken(Pix* bild, const std::vector<Wort>& woerter, int h) {
  std::vector<Bereich> aus;
  const int laenge = static_cast<int>(kLinieLang * h);
  if (pixGetWidth(bild) < laenge) return aus;
  // The whole picture: the opening made of shorter pieces, far quicker than one of the full length.
  PixPtr dicker = linienVorlage(bild);
  PixPtr linien = dicker ? PixPtr(pixOpenCompBrick(nullptr, dicker.get(), laenge, 1)) : nullptr;
  Boxa* roh = linien ? pixConnCompBB(linien.get(), 8) : nullptr;
  if (!roh) return aus;
  std::vector<Bereich> regeln;
  for (int i = 0; i < boxaGetCount(roh); ++i) {
    Bereich b;
    boxaGetBoxGeometry(roh, i, &b.x, &b.y, &b.w, &b.h);
    // Thin: not a band of shadow or the edge of a dark surround.
    if (b.h <= h / 2 + 3) regeln.push_back(b);
  }
  boxaDestroy(&roh);
  if (regeln.size() < 3 || regeln.size() > static_cast<size_t>(kTabellenRegelnHoechstens)) return aus;
  std::sort(regeln.begin(), regeln.end(), [](const Bereich& a, const Bereich& b) { return a.y < b.y; });
  std::vector<bool> genommen(regeln.size(), false);
  PixPtr tinte;  // the letters' ink, made where a row is looked at for cells left unread
  for (size_t i = 0; i < regeln.size(); ++i) {
    if (genommen[i]) continue;
    std::vector<size_t> kette{i};
    for (size_t j = i + 1; j < regeln.size(); ++j) {
      const Bereich &a = regeln[kette.back()], &b = regeln[j];
      const int dy = b.y - a.y;
      if (dy > kZeilenAbstand * h) break;
      if (genommen[j] || dy < h || std::abs(a.x - b.x) > h || std::abs(a.x + a.w - b.x - b.w) > h) continue;
      kette.push_back(j);
    }
    if (kette.size() < 3) continue;
    for (size_t j : kette) genommen[j] = true;
    bool luecke = false;
    for (size_t n = 0; n + 1 < kette.size() && !luecke; ++n) {
      const Bereich &a = regeln[kette[n]], &b = regeln[kette[n + 1]];
      const Bereich zeile{a.x, a.y + a.h, a.w, b.y - a.y - a.h};
      luecke = std::none_of(woerter.begin(), woerter.end(), [&](const Wort& w) { return mitteIn(w, zeile); });
      if (!luecke && !tinte) {
        PixPtr grau(pixConvertTo8(bild, 0));
        if (grau) tinte.reset(pixThresholdToBinary(grau.get(), kTinte));
      }
      if (!luecke && tinte) luecke = ungelesenerAnteil(tinte.get(), zeile, woerter) > kUngelesenAnteil;
    }
    if (!luecke) continue;
    const Bereich &erste = regeln[kette.front()], &letzte = regeln[kette.back()];
    const int zeile = (letzte.y - erste.y) / static_cast<int>(kette.size() - 1);
    const Bereich breite = umfassend(kette, [&](size_t j) { return regeln[j]; });
    int x0 = breite.x, x1 = breite.x + breite.w;
    const int y0 = std::max(0, erste.y - zeile), y1 = std::min(pixGetHeight(bild), letzte.y + letzte.h);
    x0 = std::max(0, x0 - h / 2);
    x1 = std::min(pixGetWidth(bild), x1 + h / 2);
    aus.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  return aus;
}

void linierteZeilenNeuLesen(Kandidat& k, Arbeit& arbeit, Erkenner& erkenner) {
  std::vector<Wort>& woerter = k.erkennung.woerter;
  if (woerter.empty()) return;
  std::vector<int> hoehen;
  std::map<int, std::vector<size_t>> nachZeile;
  for (size_t i = 0; i < woerter.size(); ++i) {
    hoehen.push_back(woerter[i].ort.h);
    nachZeile[woerter[i].zeile].push_back(i);
  }
  const auto mitte = hoehen.begin() + static_cast<std::ptrdiff_t>(hoehen.size() / 2);
  std::nth_element(hoehen.begin(), mitte, hoehen.end());
  const int h = std::max(1, *mitte);
  // The places to read again: each doubtful line with a rule, with some room around it; lines whose
  // places overlap are read together (the rows of one table).
  struct Stelle {
    Bereich ort;
    std::vector<int> zeilen;
    bool tabelle = false;  // a table's place: what lies in it is read again, whatever its line
  };
  std::vector<Stelle> stellen;
  // The rules through a place, drawn white on a copy of the picture; false where none runs there.
  PixPtr ohneLinien;
  auto linienWeg = [&](const Bereich& ort) {
    PixPtr maske = linienIn(k.bild, ort, static_cast<int>(kLinieLang * h));
    if (!maske) return false;
    if (!ohneLinien) ohneLinien.reset(pixConvertTo8(k.bild, 0));
    return ohneLinien && pixPaintThroughMask(ohneLinien.get(), maske.get(), ort.x, ort.y, 255) == 0;
  };
  std::vector<std::pair<int, const std::vector<size_t>*>> zweifelhaft;
  for (const auto& [zeile, idx] : nachZeile) {
    double sicherheit = 0;
    for (size_t i : idx) sicherheit += woerter[i].sicherheit;
    if (sicherheit < kLinieZweifel * static_cast<double>(idx.size())) zweifelhaft.emplace_back(zeile, &idx);
  }
  if (zweifelhaft.size() > 2 * kLinienHoechstens) zweifelhaft.clear();
  const int bw = pixGetWidth(k.bild), bh = pixGetHeight(k.bild);
  for (const auto& [zeile, zeiger] : zweifelhaft) {
    const std::vector<size_t>& idx = *zeiger;
    const Bereich z = umfassend(idx, [&](size_t i) { return woerter[i].ort; });
    const int x0 = std::max(0, z.x - h), y0 = std::max(0, z.y - h / 2);
    const int x1 = std::min(bw, z.x + z.w + h), y1 = std::min(bh, z.y + z.h + h / 2);
    if (x1 <= x0 || y1 <= y0) continue;
    const Bereich ort{x0, y0, x1 - x0, y1 - y0};
    if (!linienWeg(ort)) continue;
    if (!stellen.empty()) {
      Bereich& o = stellen.back().ort;
      if (std::min(o.x + o.w, ort.x + ort.w) > std::max(o.x, ort.x) && o.y + o.h >= ort.y) {
        o = umfassend(std::vector<Bereich>{o, ort}, [](const Bereich& b) { return b; });
        stellen.back().zeilen.push_back(zeile);
        continue;
      }
    }
    stellen.push_back({ort, {zeile}});
  }
  // Tables whose rows were lost, where no doubtful line is read again already.
  for (const Bereich& ort : tabellenMitLuecken(k.bild, woerter, h)) {
    if (std::any_of(stellen.begin(), stellen.end(), [&](const Stelle& s) {
          return std::min(ort.x + ort.w, s.ort.x + s.ort.w) > std::max(ort.x, s.ort.x) &&
                 std::min(ort.y + ort.h, s.ort.y + s.ort.h) > std::max(ort.y, s.ort.y);
        }))
      continue;
    if (linienWeg(ort)) stellen.push_back({ort, {}, true});
  }
  if (stellen.empty() || stellen.size() > kLinienHoechstens) return;
  std::vector<Bereich> orte;
  int64_t flaeche = 0;
  for (const Stelle& s : stellen) {
    orte.push_back(s.ort);
    flaeche += int64_t{s.ort.w} * s.ort.h;
  }
  const std::optional<double> frist = arbeit.nehmen(flaeche);
  if (!frist) return;
  const Erkennung gelesen = erkenner.bloeckeErkennen(ohneLinien.get(), k.dpi, orte, {*frist, false});
  if (gelesen.woerter.empty()) return;
  int neueZeile = 0;
  for (const Wort& w : woerter) neueZeile = std::max(neueZeile, w.zeile + 1);
  for (const Stelle& s : stellen) {
    Erkennung alt, neu;
    std::vector<Wort> bleiben;
    for (const Wort& w : woerter) {
      if (s.tabelle ? mitteIn(w, s.ort) : std::find(s.zeilen.begin(), s.zeilen.end(), w.zeile) != s.zeilen.end())
        alt.woerter.push_back(w);
      else
        bleiben.push_back(w);
    }
    for (const Wort& w : gelesen.woerter) {
      // Only what lies in the place, and not over words of lines that stay (a row above read in part).
      if (mitteIn(w, s.ort) && !schonGelesen(w, bleiben)) neu.woerter.push_back(w);
    }
    if (neu.woerter.empty() || bewerten(neu).wert <= bewerten(alt).wert) continue;
    double sicherheit = 0;
    for (const Wort& w : neu.woerter) sicherheit += w.sicherheit;
    if (sicherheit < kLinieSicher * static_cast<double>(neu.woerter.size())) continue;
    for (Wort& w : neu.woerter) w.zeile += neueZeile;
    int hoechste = neueZeile;
    for (const Wort& w : neu.woerter) hoechste = std::max(hoechste, w.zeile + 1);
    neueZeile = hoechste;
    bleiben.insert(bleiben.end(), std::make_move_iterator(neu.woerter.begin()),
                   std::make_move_iterator(neu.woerter.end()));
    woerter = std::move(bleiben);
  }
}

// Lines another reading of the same picture read where the kept one read nothing (a paragraph's
// lines the engine's layout lost on the one picture and found on the other): added where none of
// their words lies over a word read, and at least half their letters are in words of the word
// lists read surely.
void verpassteZeilenErgaenzen(std::vector<Wort>& woerter, const std::vector<Wort>& andere) {
  if (woerter.empty() || andere.empty() ||
      static_cast<double>(woerter.size()) * static_cast<double>(andere.size()) > kMaxErgaenzenVergleiche)
    return;
  std::map<int, std::vector<size_t>> zeilen;
  for (size_t i = 0; i < andere.size(); ++i) zeilen[andere[i].zeile].push_back(i);
  int naechsteZeile = 0;
  for (const Wort& w : woerter) naechsteZeile = std::max(naechsteZeile, w.zeile + 1);
  const size_t gelesen = woerter.size();
  auto ueber = [](const Bereich& a, const Bereich& b) {
    return std::min(a.x + a.w, b.x + b.w) > std::max(a.x, b.x) && std::min(a.y + a.h, b.y + b.h) > std::max(a.y, b.y);
  };
  for (const auto& [n, ws] : zeilen) {
    size_t buchstaben = 0, sicher = 0;
    bool frei = true;
    for (size_t i : ws) {
      const Wort& w = andere[i];
      const size_t b = buchstabenVon(w.text);
      buchstaben += b;
      if (w.bekannt && w.sicherheit >= kSicherBekannt) sicher += b;
      for (size_t j = 0; j < gelesen && frei; ++j) frei = !ueber(w.ort, woerter[j].ort);
      if (!frei) break;
    }
    if (!frei || buchstaben < kErgaenzenBuchstaben || 2 * sicher < buchstaben) continue;
    for (size_t i : ws) {
      woerter.push_back(andere[i]);
      woerter.back().zeile = naechsteZeile;
    }
    ++naechsteZeile;
  }
}

// The resolution a prepared picture is read at: the one its letters' size gives where the file
// states none, else the preparation's. A phone's photo of a page is anything from 100 to 400 dpi,
// not a scan's 300, and the engine's layout analysis measures gaps and columns in inches: read at
// more than twice its resolution, a small photo's box came apart into pieces of lines read out of
// order.
int dpiZumLesen(int vorbereitet, int alsGenommen, int schrift) {
  return alsGenommen == kUnbekannteDpi && schrift > 0 ? schrift : vorbereitet;
}

}  // namespace

double leseFrist(int64_t pixel) {
  return kBau * std::clamp(kFristSockel + kFristJeMegapixel * static_cast<double>(pixel) / 1e6, kFristSockel,
                           kFristHoechstens);
}

double seitenBudget(int64_t pixel) {
  return std::min(kBau * kBudgetHoechstens, kBudgetLesungen * leseFrist(pixel));
}

std::vector<Bereich> offeneBloecke(const std::vector<Bereich>& bloecke, const std::vector<Bereich>& zeilen) {
  // A "line" far taller than the others (more than a title's) is the engine's reading of a picture
  // or of noise, which it may report with the whole page as its place; it shows no text read.
  std::vector<int> hoehen;
  for (const Bereich& z : zeilen) hoehen.push_back(z.h);
  std::nth_element(hoehen.begin(), hoehen.begin() + static_cast<std::ptrdiff_t>(hoehen.size() / 2), hoehen.end());
  const int hoechstens = hoehen.empty() ? 0 : 4 * hoehen[hoehen.size() / 2];
  std::vector<Bereich> offen;
  for (const Bereich& b : bloecke) {
    int64_t gedeckt = 0;
    for (const Bereich& z : zeilen) {
      if (z.h > hoechstens) continue;
      const int64_t w = std::min(b.x + b.w, z.x + z.w) - std::max(b.x, z.x);
      const int64_t h = std::min(b.y + b.h, z.y + z.h) - std::max(b.y, z.y);
      if (w > 0 && h > 0) gedeckt += w * h;
    }
    if (4 * gedeckt < int64_t{b.w} * b.h) offen.push_back(b);
  }
  return offen;
}

int schlichteDpi(Pix* bild) {
  const int dpi = pixGetXRes(bild);
  return dpiPlausibel(dpi) ? dpi : kUnbekannteDpi;
}

Erkennung vorbereitetErkennen(PixPtr bild, int dpi, Erkenner& erkenner) {
  Arbeit arbeit(seitenBudget(pixelVon(bild.get())));
  const int alsGenommen = schlichteDpi(bild.get());
  Vorbereitet v = fuerErkennung(bild.get(), dpi);
  // Only the grey picture is kept; the colours are no longer needed.
  PixPtr grau = grauVon(bild.get());
  bild.reset();
  if (!grau) return {};
  Pix* erstes = v.pix ? v.pix.get() : grau.get();
  const int schrift = v.pix ? dpiAusSchrift(erstes) : 0;
  int erstesDpi = v.pix ? dpiZumLesen(v.dpi, alsGenommen, schrift) : dpi;
  int marken = 0;
  std::vector<Bereich> bloecke = textbloecke(erstes, &marken);
  const int fotoDpi = erstesDpi;

  std::optional<Kandidat> bester;
  // The readings that lost, and the picture each one's places lie on (a smoothed copy's are the
  // picture's it was made from).
  std::vector<std::pair<Erkennung, Pix*>> verloren;
  std::map<Pix*, Pix*> lageVon;
  auto lage = [&](Pix* bild) {
    const auto it = lageVon.find(bild);
    return it == lageVon.end() ? bild : it->second;
  };
  auto behalten = [&](Kandidat k) {
    k.bewertung = bewerten(k.erkennung);
    if (!bester || k.bewertung.wert > bester->bewertung.wert) {
      if (bester) verloren.emplace_back(std::move(bester->erkennung), lage(bester->bild));
      bester = std::move(k);
    } else {
      verloren.emplace_back(std::move(k.erkennung), lage(k.bild));
    }
  };
  auto lesen = [&](Pix* p, int d, bool oertlich) {
    const std::optional<double> frist = arbeit.nehmen(p);
    if (frist) behalten({erkenner.erkennenAls(p, d, {*frist, oertlich}), {}, p, d});
  };
  auto zweifel = [&] { return !bester || imZweifel(*bester, marken, kZweifelAnteil, kVerpasst); };
  lesen(erstes, erstesDpi, false);
  // A page on a light surround, found by its faint outline only, stays in the picture when it is
  // seen nearly straight on (`seiteFinden`). Where the reading then missed most of the text, the
  // surround may be to blame: on a dim photo its grain, evened out with the light, hid the page from
  // the engine's layout analysis, and the page cut out alone is read too (below). So it is where
  // the reading is merely in doubt and the page, in small type, fills at most a quarter of the
  // picture: its letters are then read at twice their size on the page alone. Small type is not
  // read at twice the size of such a picture, most of which is surround: that reading left no time
  // for the readings that find the text.
  const bool kleineSeite = v.blasseSeite && kleineSchrift(schrift) &&
                           4 * flaeche(*v.blasseSeite) <= static_cast<double>(pixelVon(grau.get()));
  auto seiteLohnt = [&] { return vielVerpasst(bester, marken) || (kleineSeite && zweifel()); };
  const bool seiteVersuchen = v.blasseSeite && seiteLohnt();
  // Small type: the prepared picture at twice its size, its letters' edges drawn smooth between the
  // pixels before the engine thresholds them. Where that reads better, the readings that follow are
  // made on it, so the blocks found on the picture are taken to its size.
  PixPtr doppelt;
  if (!seiteVersuchen && kleineSchrift(schrift) &&
      4.0 * static_cast<double>(pixelVon(erstes)) <= kGruendlichPixel && arbeit.reicht(4 * pixelVon(erstes))) {
    doppelt.reset(pixScaleGrayLI(erstes, 2.0f, 2.0f));
    if (doppelt) lesen(doppelt.get(), 2 * erstesDpi, false);
    if (doppelt && bester && bester->bild == doppelt.get()) {
      erstes = doppelt.get();
      erstesDpi *= 2;
      for (Bereich& b : bloecke) b = {2 * b.x, 2 * b.y, 2 * b.w, 2 * b.h};
    }
  }
  // Marks on a patterned cloth or in noise count like letters: fewer letters than marks show text
  // missed only when the first reading left a text block untouched.
  if (bester && !bester->erkennung.zeilen.empty() && offeneBloecke(bloecke, bester->erkennung.zeilen).empty())
    marken = 0;
  // A shaken photo: its picture with the smear taken out. Where that reads better, the readings
  // of the prepared picture that follow are made on it.
  PixPtr scharf;
  if (v.pix) {
    if (const std::optional<Wackeln> w = wackelnSchaetzen(erstes); w && arbeit.reicht(pixelVon(erstes))) {
      scharf = entwackelt(erstes, *w);
      if (scharf) lesen(scharf.get(), erstesDpi, false);
      if (scharf && bester && bester->bild == scharf.get()) erstes = scharf.get();
    }
  }
  // The page cut out alone (see above), where it is still worth a reading, read with local
  // thresholds: its light is as uneven as the photo's. Small type on a page of at most a quarter of
  // the picture is read at twice its size, at no more cost than a reading of the picture. Where the
  // page reads better, the readings that follow are made on it. It comes after the local
  // thresholds' reading of the whole picture, unless the first reading missed most of the text and
  // what is left does not cover both: on a large photo two readings of the whole picture take all
  // the time there is, and the page is the likelier to read.
  PixPtr seite, seiteVorbereitet;
  int seiteDpi = 0;
  if (seiteVersuchen && seiteLohnt()) {
    Vorbereitet s = fuerErkennung(grau.get(), dpi, false, &*v.blasseSeite);
    if (s.pix) {
      const int seiteSchrift = dpiAusSchrift(s.pix.get());
      seiteDpi = dpiZumLesen(s.dpi, alsGenommen, seiteSchrift);
      if (kleineSchrift(seiteSchrift) && 4 * pixelVon(s.pix.get()) <= pixelVon(erstes)) {
        s.pix.reset(pixScaleGrayLI(s.pix.get(), 2.0f, 2.0f));
        seiteDpi *= 2;
      }
      seiteVorbereitet = std::move(s.pix);
    }
  }
  auto seiteLesen = [&](bool vorDenSchwellen) {
    if (!seiteVorbereitet || !(vorDenSchwellen ? vielVerpasst(bester, marken) : seiteLohnt()) ||
        !arbeit.reicht(pixelVon(seiteVorbereitet.get())))
      return;
    seite = std::move(seiteVorbereitet);
    lesen(seite.get(), seiteDpi, true);
    if (bester && bester->bild == seite.get()) {
      erstes = seite.get();
      erstesDpi = seiteDpi;
      marken = 0;
      bloecke = textbloecke(erstes, &marken);
    }
  };
  if (seiteVorbereitet && !arbeit.reichtFuer(pixelVon(erstes), pixelVon(seiteVorbereitet.get()))) seiteLesen(true);
  // In doubt, for a photo: local thresholds, for light the evening left uneven (a flash, a dim
  // corner). A clean page (a scan, a drawn PDF page) has even light. The grain of a dim page,
  // brightened with it, is smoothed first. The page cut out alone, read first and best, was read
  // with local thresholds already: unless it is grainy, that reading is not made again.
  PixPtr ruhig;
  Pix* ruhigVon = nullptr;
  if (v.pix && zweifel()) {
    if (koernig(erstes)) {
      ruhig = weichgezeichnet(erstes);
      ruhigVon = erstes;
      lageVon[ruhig.get()] = erstes;
    }
    if (ruhig || erstes != seite.get()) lesen(ruhig ? ruhig.get() : erstes, erstesDpi, true);
  }
  seiteLesen(false);
  // Text missed (a column in shadow, a block drowned in noise): the text blocks found on the
  // prepared photo, one by one in reading order, on a lightly smoothed copy. Only the blocks are
  // thresholded and laid out, so they take the work of their own area: a few lines on a large
  // picture (a note photographed from afar, turned, with room around it) are read though the
  // picture's first reading took most of the time there is.
  PixPtr weich;
  if (v.pix && bester && marken > 0 && static_cast<double>(bester->bewertung.buchstaben) < kVerpasst * marken &&
      !bloecke.empty()) {
    int64_t flaecheBloecke = 0;
    for (const Bereich& b : bloecke) flaecheBloecke += static_cast<int64_t>(b.w) * b.h;
    flaecheBloecke = std::min(flaecheBloecke, pixelVon(erstes));
    // The grainy page's smoothed copy is this very picture, unless the page cut out took its place
    // since: it is not made twice.
    if (arbeit.reicht(flaecheBloecke))
      weich = ruhig && ruhigVon == erstes ? PixPtr(pixClone(ruhig.get())) : weichgezeichnet(erstes);
    if (weich) lageVon[weich.get()] = erstes;
    std::optional<double> frist;
    if (weich && (frist = arbeit.nehmen(flaecheBloecke)))
      behalten({einmalGelesen(erkenner.bloeckeErkennen(weich.get(), erstesDpi, bloecke, {*frist, true})), {}, weich.get(),
                erstesDpi});
  }
  // A poor reading (next to nothing, or much of it doubtful: small type, noise, a dim page): the
  // thorough preparation. Its picture is at most as large as that preparation allows; the work is
  // taken before it is prepared, so that no preparation is made for a reading that could not start.
  PixPtr gruendlich;
  if (!bester || imZweifel(*bester, marken, kSchlechtAnteil, kSchlechtVerpasst)) {
    const double groesste = std::min(static_cast<double>(pixelVon(grau.get())) * kGruendlichFaktor * kGruendlichFaktor,
                                     kGruendlichPixel);
    if (arbeit.reicht(static_cast<int64_t>(groesste))) {
      // It scales the text from the photo's resolution, so it starts from the same one.
      Vorbereitet g = fuerErkennung(grau.get(), fotoDpi, true);
      if (g.pix) {
        gruendlich = std::move(g.pix);
        lesen(gruendlich.get(), g.dpi, false);
      }
    }
  }
  // Still in doubt: the photo as it was taken, read with one threshold for the whole picture and at
  // the resolution its file states (or none) as the plain engine reads it, so that the preparation
  // can only help.
  if (v.pix && zweifel()) {
    // Where its lines lie clearly tilted, they run into the line beside them across a column gap,
    // and the worth of a reading does not see the order of its lines: where it reads about as well,
    // the levelled picture's reading is kept.
    std::optional<Kandidat> vorher;
    if (v.schraege >= kSchiefeZeilen) vorher = bester;
    lesen(grau.get(), alsGenommen, false);
    if (vorher && bester && bester->bild == grau.get() &&
        bester->bewertung.wert < (1.0 + kRohVorsprung) * vorher->bewertung.wert)
      bester = std::move(vorher);
  }
  if (!bester) return {};
  Kandidat k = std::move(*bester);
  doppeltGelesenesWeglassen(k.erkennung.woerter);
  for (const auto& [e, l] : verloren)
    if (l == lage(k.bild)) verpassteZeilenErgaenzen(k.erkennung.woerter, e.woerter);
  linierteZeilenNeuLesen(k, arbeit, erkenner);
  offeneLesen(k,
              k.bild == v.pix.get() || k.bild == seite.get() || k.bild == scharf.get() || k.bild == gruendlich.get() ||
                  k.bild == weich.get() || k.bild == ruhig.get() || k.bild == doppelt.get(),
              arbeit, erkenner);
  if (!k.erkennung.woerter.empty()) k.erkennung.text = textInLesefolge(k.erkennung.woerter);
  return std::move(k.erkennung);
}

}  // namespace ocr
