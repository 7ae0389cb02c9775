/*
 * Reduces both texts to code points, then fills a Levenshtein table of which only the current row
 * is kept.
 */
#include "fehlerrate.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <vector>

namespace ocr::test {
namespace {

std::vector<UChar32> normiert(const std::string& utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(utf8);
  std::vector<UChar32> aus;
  bool luecke = false;
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
    UChar32 c = s.char32At(i);
    // A gap is only noted here and written before the next character, so none ends the text.
    if (u_isUWhiteSpace(c)) { luecke = !aus.empty(); continue; }
    if (luecke) aus.push_back(' ');
    luecke = false;
    aus.push_back(c);
  }
  return aus;
}

}  // namespace

double zeichenFehlerrate(const std::string& referenz, const std::string& erkannt) {
  std::vector<UChar32> a = normiert(referenz), b = normiert(erkannt);
  std::vector<size_t> zeile(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) zeile[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The previous row's value at j - 1, already overwritten in `zeile` when column j needs it.
    size_t diagonal = zeile[0];
    zeile[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t oben = zeile[j];
      zeile[j] = std::min({zeile[j] + 1, zeile[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = oben;
    }
  }
  // Can exceed 1: "a" read as "abc" gives 2 / 1 = 2. An empty reference has no length to divide
  // by.
  return a.empty() ? (b.empty() ? 0.0 : 1.0) : static_cast<double>(zeile[b.size()]) / a.size();
}

}  // namespace ocr::test
