#include "bewertung.hpp"

#include <cctype>

#include "lesefolge.hpp"

namespace ocr {
namespace {

// A word outside the word lists read at least this confidently is taken as text.
constexpr double kSicheresWort = 0.85;
// A word of the lists read with less confidence than this is a guess and counts nothing: noise, and
// type too small or too blurred to read, come out as short listed words ("as", "Ha", "tet", "be").
constexpr double kGeraten = 0.4;
// What a letter is worth in a known word, in a confident unknown one, in a doubtful one.
constexpr double kBekannt = 1.0;
constexpr double kUnbekannt = 0.7;
constexpr double kZweifel = -0.5;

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
  for (const Wort& w : e.woerter) {
    if (istStrich(w, hoehe)) continue;
    const size_t n = buchstabenVon(w.text);
    b.buchstaben += n;
    if (w.bekannt) {
      if (w.sicherheit < kGeraten) continue;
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
