#include "bewertung.hpp"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <vector>

#include "lesefolge.hpp"

namespace ocr {
namespace {

// A word outside the word lists read at least this confidently is taken as text.
constexpr double kSicheresWort = 0.85;
// What a letter is worth in a known word, in a confident unknown one, in a doubtful one.
constexpr double kBekannt = 1.0;
constexpr double kUnbekannt = 0.7;
constexpr double kZweifel = -0.5;

// Which words lie for the most part (more than half the smaller box) over another word: the same
// ink read twice, as the engine does where a table's cells or a box's frame confuse its layout.
std::vector<bool> doppeltGelesen(const std::vector<Wort>& woerter) {
  std::vector<size_t> nachOben(woerter.size());
  std::iota(nachOben.begin(), nachOben.end(), size_t{0});
  std::sort(nachOben.begin(), nachOben.end(), [&](size_t a, size_t b) { return woerter[a].ort.y < woerter[b].ort.y; });
  std::vector<bool> doppelt(woerter.size(), false);
  for (size_t i = 0; i < nachOben.size(); ++i) {
    const Bereich& a = woerter[nachOben[i]].ort;
    for (size_t j = i + 1; j < nachOben.size() && woerter[nachOben[j]].ort.y < a.y + a.h; ++j) {
      const Bereich& b = woerter[nachOben[j]].ort;
      const int64_t w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
      const int64_t h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
      if (w <= 0 || h <= 0) continue;
      if (2 * w * h > std::min(int64_t{a.w} * a.h, int64_t{b.w} * b.h))
        doppelt[nachOben[i]] = doppelt[nachOben[j]] = true;
    }
  }
  return doppelt;
}

}  // namespace

size_t buchstabenVon(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if (std::isalpha(c) || c == 0xC3) ++n;  // 0xC3 leads the umlauts and ß in UTF-8
  return n;
}

bool zweifelhaft(const Wort& w) { return !w.bekannt && (w.sicherheit < kSicheresWort || buchstabenVon(w.text) < 2); }

Bewertung bewerten(const Erkennung& e) {
  Bewertung b;
  if (e.woerter.empty()) {
    b.buchstaben = buchstabenVon(e.text);
    b.wert = static_cast<double>(b.buchstaben) * e.sicherheit * e.sicherheit;
    return b;
  }
  const int hoehe = zeilenHoeheVon(e.woerter);
  const std::vector<bool> doppelt = doppeltGelesen(e.woerter);
  for (size_t i = 0; i < e.woerter.size(); ++i) {
    const Wort& w = e.woerter[i];
    if (istStrich(w, hoehe)) continue;
    const size_t n = buchstabenVon(w.text);
    b.buchstaben += n;
    if (doppelt[i]) {
      // Neither copy can be trusted to be the text.
      b.doppelt += n;
      b.wert += kZweifel * static_cast<double>(n);
    } else if (w.bekannt) {
      b.bekannt += n;
      b.wert += kBekannt * static_cast<double>(n);
    } else if (zweifelhaft(w)) {
      b.zweifelhaft += n;
      b.wert += kZweifel * static_cast<double>(n);
    } else {
      b.wert += kUnbekannt * static_cast<double>(n);
    }
  }
  return b;
}

}  // namespace ocr
