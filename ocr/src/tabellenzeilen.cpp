#include "tabellenzeilen.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>

namespace ocr {
namespace {

// The cells of a table's row may come as pieces of their own (the engine read each of the table's
// columns as a block, or a column gap cut the row): pieces side by side whose middles lie less than
// this share of a line height apart, each a table's row or shorter than `kZelleBreit` line heights,
// and one of them a row of cells, or both shorter than `kZelleKurz` (a narrow column's lines are
// short, but their words do not stand apart in cells), or one that short and the other shorter than
// `kZelleMittel` (a table's first column names things, its next one holds numbers; a column of text
// narrow enough has lines that long only at a paragraph's end), or with a third such piece beside
// them and one of the three that short (a table's cells may be wider than that; two columns of text
// give two pieces a line, and three columns' lines are all about as long as their column), are one row
// when at least `kTabellenZeilen` such rows stand one under the other, at most `kZeilenAbstand` line
// heights apart.
constexpr double kSelbeZeile = 0.5;
constexpr double kZelleBreit = 12.0;
constexpr double kZelleKurz = 6.0;
constexpr double kZelleMittel = 9.0;
constexpr int kTabellenZeilen = 3;
constexpr double kZeilenAbstand = 2.5;
// A row next to those found joins the table when it lies at most this many times as far from them
// as the table's rows lie from each other.
constexpr double kTabellenTakt = 1.5;
// Rows are added to a table in at most this many passes over the pieces.
constexpr int kTabellenRunden = 20;
// A justified column's lines are no cells, however narrow the column (one beside a table): a line
// at least `kZelleKurz` line heights wide whose line above or below it (at most `kZeilenAbstand`
// line heights off) starts and ends where it does, within this many line heights. The cells of a
// table's column end unevenly.
constexpr double kBuendig = 0.25;

// The gaps between the words of each piece that may part cells: at least `kLueckeMin` line heights.
std::vector<std::vector<std::pair<int, int>>> zellenLuecken(const std::vector<Abschnitt>& teile,
                                                            const std::vector<Wort>& woerter, int zeilenHoehe) {
  std::vector<std::vector<std::pair<int, int>>> luecken(teile.size());
  for (size_t i = 0; i < teile.size(); ++i)
    for (size_t k = 1; k < teile[i].woerter.size(); ++k) {
      const Bereich &a = woerter[teile[i].woerter[k - 1]].ort, &b = woerter[teile[i].woerter[k]].ort;
      if (b.x - a.x - a.w >= kLueckeMin * zeilenHoehe) luecken[i].push_back({a.x + a.w, b.x});
    }
  return luecken;
}

// A row read whole stands for its table's columns by the wide gaps between its cells. A piece too
// long for a cell joins a row beside a short one as a long cell of the table; a line of text runs
// across the table's gaps, where a cell longer than that row's may narrow one but not close it
// (to within `kBuendig` line heights). The last lines of two text columns above a table, a long
// one beside a short one, overlap a row read whole just as that row's own pieces do.
bool ueberLuecke(const Abschnitt& teil, const std::vector<std::pair<int, int>>& luecken,
                 const std::vector<Wort>& woerter, double zh) {
  for (const auto& [v, b] : luecken) {
    int gedeckt = 0;
    for (size_t w : teil.woerter)
      gedeckt += std::max(0, std::min(b, woerter[w].ort.x + woerter[w].ort.w) - std::max(v, woerter[w].ort.x));
    if (gedeckt + kBuendig * zh >= b - v) return true;
  }
  return false;
}

}  // namespace

void spaltenVonZellen(std::vector<Abschnitt>& teile, const std::vector<Wort>& woerter, int zeilenHoehe) {
  const size_t n = teile.size();
  if (n > kMaxTeile) return;
  const double zh = std::max(1, zeilenHoehe);
  // A gap of a piece's row: between its words (`neben` is `n`), or the white between a short piece
  // and the next one to its right at its height (`neben`), where the engine or a column gap cut
  // a row of cells apart.
  struct Luecke {
    int von, bis;
    size_t neben;
  };
  std::vector<std::vector<Luecke>> luecken(n);
  {
    const std::vector<std::vector<std::pair<int, int>>> innen = zellenLuecken(teile, woerter, zeilenHoehe);
    for (size_t i = 0; i < n; ++i)
      for (const auto& [v, b] : innen[i]) luecken[i].push_back({v, b, n});
  }
  std::vector<size_t> links(n, n);
  for (size_t i = 0; i < n; ++i) {
    const Bereich& a = teile[i].ort;
    if (a.w >= kZelleBreit * zh) continue;
    size_t rechts = n;
    for (size_t j = 0; j < n; ++j) {
      const Bereich& b = teile[j].ort;
      if (j == i || b.x < a.x + a.w || std::abs(mitteY(a) - mitteY(b)) > kSelbeZeile * zh) continue;
      if (rechts == n || b.x < teile[rechts].ort.x) rechts = j;
    }
    if (rechts == n || teile[rechts].ort.w >= kZelleBreit * zh) continue;
    const Bereich& b = teile[rechts].ort;
    if (b.x - a.x - a.w < kLueckeMin * zh) continue;
    luecken[i].push_back({a.x + a.w, b.x, rechts});
    links[rechts] = i;
  }
  // The line directly under each in its column, `n` for none.
  std::vector<size_t> darunter(n, n);
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < n; ++k) {
      const Bereich &a = teile[i].ort, &c = teile[k].ort;
      const int abstand = mitteY(c) - mitteY(a);
      if (k == i || !gemeinsameBreite(a, c) || abstand <= kSelbeZeile * zeilenHoehe ||
          abstand > kZeilenAbstand * zeilenHoehe)
        continue;
      if (darunter[i] == n || c.y < teile[darunter[i]].ort.y) darunter[i] = k;
    }
  // A river of white through a justified paragraph: its lines start and end flush, and the words on
  // either side of the gaps neither start nor end one under the other, as a table's cells do.
  auto fluss = [&](const std::vector<size_t>& folge, std::pair<int, int> strecke) {
    const double buendig = kBuendig * zeilenHoehe;
    const int links0 = teile[folge[0]].ort.x, rechts0 = links0 + teile[folge[0]].ort.w;
    int anfangMin = std::numeric_limits<int>::max(), anfangMax = std::numeric_limits<int>::min();
    int endeMin = anfangMin, endeMax = anfangMax;
    for (size_t k : folge) {
      const Bereich& o = teile[k].ort;
      if (std::abs(o.x - links0) > buendig || std::abs(o.x + o.w - rechts0) > buendig) return false;
      // The gap of this line in the shared strip, by the words around it.
      for (size_t m = 1; m < teile[k].woerter.size(); ++m) {
        const Bereich &a = woerter[teile[k].woerter[m - 1]].ort, &b = woerter[teile[k].woerter[m]].ort;
        if (a.x + a.w <= strecke.first && b.x >= strecke.second) {
          anfangMin = std::min(anfangMin, b.x);
          anfangMax = std::max(anfangMax, b.x);
          endeMin = std::min(endeMin, a.x + a.w);
          endeMax = std::max(endeMax, a.x + a.w);
          break;
        }
      }
    }
    return anfangMin <= anfangMax && anfangMax - anfangMin > buendig && endeMax - endeMin > buendig;
  };
  // A row's gap in the strip from `von` to `bis`, of piece `k` or of the piece cut off left of it;
  // the strip narrowed to it, and the row's pieces taken into `folge`.
  auto imStreifen = [&](size_t k, int& von, int& bis, std::vector<size_t>& folge, int& innen) {
    for (size_t stueck : {k, links[k]}) {
      if (stueck == n) continue;
      for (const Luecke& l : luecken[stueck])
        if (std::min(l.bis, bis) > std::max(l.von, von)) {
          von = std::max(l.von, von);
          bis = std::min(l.bis, bis);
          folge.push_back(stueck);
          if (l.neben != n) folge.push_back(l.neben);
          else ++innen;
          return true;
        }
    }
    return false;
  };
  for (size_t i = 0; i < n; ++i)
    for (const Luecke& luecke : luecken[i]) {
      std::vector<size_t> folge{i};
      if (luecke.neben != n) folge.push_back(luecke.neben);
      int innen = luecke.neben == n ? 1 : 0, zeilen = 1;
      int von = luecke.von, bis = luecke.bis;
      for (size_t k = darunter[folge.back()]; k != n && imStreifen(k, von, bis, folge, innen);
           k = darunter[folge.back()])
        ++zeilen;
      // Rows cut into pieces count only beside rows whose cells the engine read as one piece: two
      // columns of short lines are pieces side by side too.
      if (zeilen < kTabellenZeilen || innen < kTabellenZeilen - 1 || fluss(folge, {von, bis})) continue;
      for (size_t k : folge) teile[k].zellen = true;
    }
}

std::vector<Abschnitt> tabellenZeilen(std::vector<Abschnitt> teile, const std::vector<Wort>& woerter, int zeilenHoehe) {
  const size_t n = teile.size();
  if (n > kMaxTeile) return teile;
  const double zh = std::max(1, zeilenHoehe);
  const std::vector<std::vector<std::pair<int, int>>> luecken = zellenLuecken(teile, woerter, zeilenHoehe);
  // Lines flush with each other whose wide gaps line up are cells in columns (a table's first
  // column and a column of numbers as wide as each other), not a justified column's lines.
  auto zellenUntereinander = [&](size_t i, size_t k) {
    for (const auto& [v, b] : luecken[i])
      for (const auto& [v2, b2] : luecken[k])
        if (std::min(b, b2) > std::max(v, v2)) return true;
    return false;
  };
  std::vector<bool> blocksatz(n, false);
  for (size_t i = 0; i < n; ++i) {
    const Bereich& a = teile[i].ort;
    for (size_t k = 0; k < n && !teile[i].zellen && a.w >= kZelleKurz * zh && !blocksatz[i]; ++k) {
      const Bereich& b = teile[k].ort;
      const int abstand = std::abs(mitteY(b) - mitteY(a));
      blocksatz[i] = k != i && !teile[k].zellen && abstand > kSelbeZeile * zh && abstand <= kZeilenAbstand * zh &&
                     std::abs(b.x - a.x) <= kBuendig * zh && std::abs(b.x + b.w - a.x - a.w) <= kBuendig * zh &&
                     !zellenUntereinander(i, k);
    }
  }
  auto zelle = [&](size_t i) { return teile[i].zellen || (teile[i].ort.w < kZelleBreit * zh && !blocksatz[i]); };
  // Each cell's right neighbour on its row: the nearest piece to its right at the same height.
  std::vector<size_t> rechts(n, n), nachbar(n, n);
  for (size_t i = 0; i < n; ++i) {
    const Bereich& a = teile[i].ort;
    for (size_t j = 0; j < n; ++j) {
      const Bereich& b = teile[j].ort;
      if (j == i || b.x < a.x + a.w || std::abs(mitteY(a) - mitteY(b)) > kSelbeZeile * zh) continue;
      if (rechts[i] == n || b.x < teile[rechts[i]].ort.x) rechts[i] = j;
    }
    nachbar[i] = rechts[i];
  }
  // The piece short enough for a cell to the left of each piece, `n` for none.
  std::vector<size_t> links(n, n);
  for (size_t i = 0; i < n; ++i)
    if (nachbar[i] != n && zelle(i)) links[nachbar[i]] = i;
  auto kurz = [&](size_t i) { return teile[i].ort.w < kZelleKurz * zh; };
  auto mittel = [&](size_t i) { return teile[i].ort.w < kZelleMittel * zh; };
  for (size_t i = 0; i < n; ++i) {
    const size_t r = rechts[i];
    if (r == n) continue;
    // Three pieces side by side, one of them short: the lines of three narrow columns of text are
    // all about as long as their column is wide.
    const size_t dahinter = nachbar[r] != n && zelle(nachbar[r]) ? nachbar[r] : n;
    const bool dritte = (links[i] != n && (kurz(i) || kurz(r) || kurz(links[i]))) ||
                        (dahinter != n && (kurz(i) || kurz(r) || kurz(dahinter)));
    const bool kurzGenug = (kurz(i) && mittel(r)) || (kurz(r) && mittel(i));
    if (!zelle(i) || !zelle(r) || !(teile[i].zellen || teile[r].zellen || kurzGenug || dritte)) rechts[i] = n;
  }
  // A pair of cells counts when pairs in the same two columns of the table stand above or below it:
  // two lines of text in two columns are long, and rarely short together line after line.
  std::vector<size_t> gruppe(n);
  for (size_t i = 0; i < n; ++i) gruppe[i] = i;
  auto wurzel = [&](size_t i) {
    while (gruppe[i] != i) i = gruppe[i] = gruppe[gruppe[i]];
    return i;
  };
  std::vector<bool> bestaetigt(n, false);
  for (size_t i = 0; i < n; ++i) {
    if (rechts[i] == n) continue;
    // The rows of pairs stacked with this one, going up and down from it.
    int zeilen = 1;
    for (int richtung : {-1, 1}) {
      size_t l = i, r = rechts[i];
      for (bool weiter = true; weiter;) {
        weiter = false;
        for (size_t k = 0; k < n && !weiter; ++k) {
          if (rechts[k] == n || k == l) continue;
          const Bereich &a = teile[l].ort, &b = teile[k].ort;
          const int abstand = richtung * (mitteY(b) - mitteY(a));
          if (abstand <= kSelbeZeile * zh || abstand > kZeilenAbstand * zh) continue;
          if (!gemeinsameBreite(a, b) || !gemeinsameBreite(teile[r].ort, teile[rechts[k]].ort)) continue;
          l = k;
          r = rechts[k];
          ++zeilen;
          weiter = true;
        }
      }
    }
    if (zeilen >= kTabellenZeilen) {
      gruppe[wurzel(rechts[i])] = wurzel(i);
      bestaetigt[i] = true;
    }
  }
  // A row of the table whose cells the engine ran together or set wide (a long cell, a blurred
  // row) is still one of its rows: pieces side by side in the same two columns as a row found, as
  // close above or below it as the table's rows are to each other.
  // Rows the engine read whole count as found rows too, where two stand one under the other.
  std::vector<size_t> rechterTeil(n, n);
  for (size_t i = 0; i < n; ++i) {
    if (bestaetigt[i]) rechterTeil[i] = nachbar[i];
    for (size_t k = 0; k < n && !bestaetigt[i] && teile[i].zellen; ++k)
      if (k != i && teile[k].zellen && gemeinsameBreite(teile[k].ort, teile[i].ort) &&
          std::abs(mitteY(teile[k].ort) - mitteY(teile[i].ort)) <= kZeilenAbstand * zh)
        rechterTeil[i] = i;
  }
  for (size_t i = 0; i < n; ++i) bestaetigt[i] = rechterTeil[i] != n;
  std::vector<int> abstaende;
  for (size_t i = 0; i < n; ++i) {
    int naechster = 0;
    for (size_t k = 0; k < n && bestaetigt[i]; ++k)
      if (bestaetigt[k] && gemeinsameBreite(teile[k].ort, teile[i].ort)) {
        const int d = std::abs(mitteY(teile[k].ort) - mitteY(teile[i].ort));
        if (d > kSelbeZeile * zh && (naechster == 0 || d < naechster)) naechster = d;
      }
    if (naechster > 0) abstaende.push_back(naechster);
  }
  const double takt = kTabellenTakt * median(abstaende);
  // A row read whole reaches as far right as its table: the rows found one under the other, each
  // within `takt` of the next, stand for the table's columns together (a row found in pieces by
  // the end of its right one). A row whose last cell the engine read apart, or a column gap cut
  // off, ends short of them.
  std::vector<int> tabellenEnde(n, 0);
  for (size_t i = 0; i < n; ++i)
    if (rechterTeil[i] != n)
      tabellenEnde[i] = std::max(teile[i].ort.x + teile[i].ort.w, teile[rechterTeil[i]].ort.x + teile[rechterTeil[i]].ort.w);
  for (int runde = 0, weiter = 1; weiter && runde < kTabellenRunden; ++runde) {
    weiter = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t k = 0; k < n && rechterTeil[i] != n; ++k) {
        if (k == i || rechterTeil[k] == n || tabellenEnde[k] <= tabellenEnde[i] ||
            !gemeinsameBreite(teile[i].ort, teile[k].ort))
          continue;
        const int d = std::abs(mitteY(teile[k].ort) - mitteY(teile[i].ort));
        if (d <= kSelbeZeile * zh || d > takt) continue;
        tabellenEnde[i] = tabellenEnde[k];
        weiter = 1;
      }
  }
  for (int runde = 0, weiter = 1; weiter && runde < kTabellenRunden; ++runde) {
    weiter = 0;
    for (size_t i = 0; i < n; ++i) {
      if (nachbar[i] == n || wurzel(i) == wurzel(nachbar[i])) continue;
      // Two long lines side by side are two columns of text running down to the table, not a row;
      // nor is a justified column's line one of its cells.
      if ((!zelle(i) && !zelle(nachbar[i])) || blocksatz[i] || blocksatz[nachbar[i]]) continue;
      for (size_t k = 0; k < n && wurzel(i) != wurzel(nachbar[i]); ++k) {
        if (!bestaetigt[k] || k == i) continue;
        const int d = std::abs(mitteY(teile[k].ort) - mitteY(teile[i].ort));
        if (d <= kSelbeZeile * zh || d > takt) continue;
        Bereich spalten = teile[rechterTeil[k]].ort;
        if (rechterTeil[k] == k) spalten.w = tabellenEnde[k] - spalten.x;
        if (!gemeinsameBreite(teile[i].ort, teile[k].ort) || !gemeinsameBreite(teile[nachbar[i]].ort, spalten)) continue;
        if (rechterTeil[k] == k && ((!zelle(i) && ueberLuecke(teile[i], luecken[k], woerter, zh)) ||
                                    (!zelle(nachbar[i]) && ueberLuecke(teile[nachbar[i]], luecken[k], woerter, zh))))
          continue;
        gruppe[wurzel(nachbar[i])] = wurzel(i);
        bestaetigt[i] = true;
        rechterTeil[i] = nachbar[i];
        weiter = 1;
      }
    }
  }
  std::map<size_t, std::vector<size_t>> zeilen;
  for (size_t i = 0; i < n; ++i) zeilen[wurzel(i)].push_back(i);
  if (zeilen.size() == n) return teile;
  std::vector<Abschnitt> aus;
  for (auto& [w, glieder] : zeilen) {
    if (glieder.size() == 1) {
      aus.push_back(std::move(teile[glieder[0]]));
      continue;
    }
    std::sort(glieder.begin(), glieder.end(), [&](size_t a, size_t b) { return teile[a].ort.x < teile[b].ort.x; });
    Abschnitt zeile;
    zeile.zellen = true;
    for (size_t g : glieder)
      zeile.woerter.insert(zeile.woerter.end(), teile[g].woerter.begin(), teile[g].woerter.end());
    zeile.ort = umfassend(glieder, [&](size_t g) { return teile[g].ort; });
    aus.push_back(std::move(zeile));
  }
  return aus;
}
}  // namespace ocr
