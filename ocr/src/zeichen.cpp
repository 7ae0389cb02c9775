/*
 * Trims and counts UTF-8 text by ICU's Unicode rules; both functions work on their argument alone
 * and share no state.
 */
#include "zeichen.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace ocr {

size_t sichtbareZeichen(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  int32_t anfang = 0;
  int32_t ende = text.length();
  while (anfang < ende && u_isUWhiteSpace(text.char32At(anfang))) anfang = text.moveIndex32(anfang, 1);
  while (ende > anfang) {
    int32_t vor = text.moveIndex32(ende, -1);
    if (!u_isUWhiteSpace(text.char32At(vor))) break;
    ende = vor;
  }
  if (anfang == ende) return 0;
  icu::UnicodeString kern(text, anfang, ende - anfang);

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without an iterator, code points are counted, so "e" plus a combining accent gives 2 instead
  // of 1.
  if (U_FAILURE(status) || !it) return static_cast<size_t>(kern.countChar32());
  it->setText(kern);
  size_t anzahl = 0;
  // Each boundary after position 0 ends one cluster, the last at the text's end.
  for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) ++anzahl;
  return anzahl;
}

std::string_view endeGetrimmt(std::string_view utf8) {
  int32_t ende = static_cast<int32_t>(utf8.size());
  while (ende > 0) {
    int32_t vor = ende;
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(utf8.data()), 0, vor, c);
    // U8_PREV makes c negative for ill-formed bytes, which stop the trimming and stay.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    ende = vor;
  }
  // Still points into the caller's buffer, which must outlive the result.
  return utf8.substr(0, static_cast<size_t>(ende));
}

}  // namespace ocr
