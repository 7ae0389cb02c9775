/*
 * Handles UTF-8 text by code points, using ICU for decoding, white space and lower case. Functions
 * that need valid input first test it and, where needed, pass it through lossy, which puts U+FFFD
 * in place of broken bytes. Counting and cutting work on the raw bytes instead, stepping over
 * broken parts with the same two length helpers as lossy, so they agree on what one character is.
 */
#include "basis/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/locid.h>

namespace text {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t folge(std::string_view s, std::size_t i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  int32_t laenge = static_cast<int32_t>(s.size());
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, laenge, c);
  if (c < 0) return 0;
  return static_cast<std::size_t>(pos) - i;
}

// Length of the maximal invalid subsequence at s[i] (at least 1), following
// the W3C/Unicode "substitution of maximal subparts" practice.
std::size_t ungueltig(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t noetig = 0;
  // Range of the second byte, narrowed for four lead bytes: E0 and F0 would otherwise allow
  // overlong forms, ED surrogates, and F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) noetig = 1;
  else if (b >= 0xE0 && b <= 0xEF) {
    noetig = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    noetig = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  // Counts the lead byte and the continuations that fit: for E2 82 41 the result is 2, so the 41
  // is read next as a character of its own.
  std::size_t n = 1;
  for (std::size_t k = 0; k < noetig && i + n < s.size(); ++k) {
    auto c = static_cast<unsigned char>(s[i + n]);
    if (k == 0 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
    ++n;
  }
  return n;
}

// Decodes the code point at i and sets n to its length in bytes; i must lie inside s. Invalid
// bytes give a negative value, so callers pass valid UTF-8.
UChar32 zeichen_bei(std::string_view s, std::size_t i, std::size_t& n) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  n = static_cast<std::size_t>(pos) - i;
  return c;
}

}  // namespace

bool ist_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
    std::size_t n = folge(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string aus;
  aus.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) { aus += s[i++]; continue; }
    std::size_t n = folge(s, i);
    if (n > 0) {
      aus.append(s.substr(i, n));
      i += n;
    } else {
      aus += "\xEF\xBF\xBD";
      i += ungueltig(s, i);
    }
  }
  return aus;
}

std::string trim(std::string_view roh) {
  if (ist_utf8(roh)) return std::string(trim_utf8(roh));
  // The view points into the temporary from lossy, which lives until the end of this statement;
  // the copy must therefore be made here.
  return std::string(trim_utf8(lossy(roh)));
}

// Needs valid UTF-8 and returns a view into s, so the caller's text must outlive the result. Text
// of white space alone gives an empty view.
std::string_view trim_utf8(std::string_view s) {
  std::size_t anf = 0, ende = s.size();
  while (anf < ende) {
    std::size_t n;
    UChar32 c = zeichen_bei(s, anf, n);
    if (!u_isUWhiteSpace(c)) break;
    anf += n;
  }
  while (ende > anf) {
    // step back to the start of the last code point
    std::size_t k = ende - 1;
    while (k > anf && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    // k is now at a lead byte: for a trailing no-break space, C2 A0, it moved from A0 back to C2,
    // and both bytes go at once.
    std::size_t n;
    UChar32 c = zeichen_bei(s, k, n);
    if (!u_isUWhiteSpace(c)) break;
    ende = k;
  }
  return s.substr(anf, ende - anf);
}

bool ist_leer(std::string_view s) { return trim(s).empty(); }

std::string klein(std::string_view s) {
  std::string sicher = ist_utf8(s) ? std::string(s) : lossy(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(sicher);
  // The root locale keeps the result independent of the user's language; Turkish rules, for one,
  // would turn "I" into a dotless letter.
  u.toLower(icu::Locale::getRoot());
  std::string aus;
  u.toUTF8String(aus);
  return aus;
}

void anhaengen(std::string& aus, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so they become U+FFFD and the output
  // stays valid.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    aus += static_cast<char>(c);
  } else if (c < 0x800) {
    aus += static_cast<char>(0xC0 | (c >> 6));
    aus += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC, for example, splits into 2, 02 and 2C and gives E2 82 AC.
    aus += static_cast<char>(0xE0 | (c >> 12));
    aus += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    aus += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    aus += static_cast<char>(0xF0 | (c >> 18));
    aus += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    aus += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    aus += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Each broken part counts as one, so the result equals the number of code points in lossy(s).
std::size_t zeichen(std::string_view s) {
  std::size_t zahl = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : folge(s, i);
    i += n ? n : ungueltig(s, i);
    ++zahl;
  }
  return zahl;
}

// Cuts only between characters, and `max` counts characters, not bytes: "äöü" with 2 gives the
// four bytes of "äö". Broken bytes are copied unchanged.
std::string anfang(std::string_view s, std::size_t max) {
  std::size_t i = 0, zahl = 0;
  while (i < s.size() && zahl < max) {
    std::size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : folge(s, i);
    i += n ? n : ungueltig(s, i);
    ++zahl;
  }
  return std::string(s.substr(0, i));
}

std::string zusammenfassen(std::string_view roh) {
  std::string s = ist_utf8(roh) ? std::string(roh) : lossy(roh);
  std::string aus;
  bool luecke = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    UChar32 c = zeichen_bei(s, i, n);
    if (u_isUWhiteSpace(c)) {
      luecke = true;
    } else {
      // A gap is written only once another visible character follows, so "  a \n b " becomes "a b"
      // with nothing at either end.
      if (luecke && !aus.empty()) aus += ' ';
      luecke = false;
      aus.append(s, i, n);
    }
    i += n;
  }
  return aus;
}

std::u32string codepunkte(std::string_view roh) {
  std::string s = ist_utf8(roh) ? std::string(roh) : lossy(roh);
  std::u32string aus;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    // The cast is sound because the text was made valid above, so no negative value can come back.
    aus += static_cast<char32_t>(zeichen_bei(s, i, n));
    i += n;
  }
  return aus;
}

}  // namespace text
