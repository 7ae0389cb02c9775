#pragma once
// Shared text helpers. Every "trimmed", "lower-cased" and "at most N
// characters" in the program goes through these, so that all modules agree
// on what white space and a character are (Unicode white space, code points).
#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Replaces every maximal invalid UTF-8 subsequence by U+FFFD.
std::string lossy(std::string_view s);
bool ist_utf8(std::string_view s);

// Unicode White_Space trimmed at both ends (U+00A0 and U+3000 included).
// Invalid UTF-8 is decoded lossily first.
std::string trim(std::string_view s);
// The same on text known to be valid UTF-8, as a view into it.
std::string_view trim_utf8(std::string_view s);
bool ist_leer(std::string_view s);  // nothing but white space

// Full Unicode lower-casing (ß stays ß, İ becomes i̇).
std::string klein(std::string_view s);

// Number of code points; the first n code points (never splits a sequence).
std::size_t zeichen(std::string_view s);
std::string anfang(std::string_view s, std::size_t n);

// Splits at runs of Unicode white space and joins the pieces with one blank
// (so both ends are trimmed too).
std::string zusammenfassen(std::string_view s);

// Appends one code point as UTF-8 (surrogates and values beyond U+10FFFF
// become U+FFFD).
void anhaengen(std::string& aus, char32_t c);

// The code points (invalid UTF-8 decoded lossily).
std::u32string codepunkte(std::string_view s);

// Calls f for every line; "\r\n" counts as a line break, a last line without one counts.
template <class F>
void zeilen_durchgehen(std::string_view s, F&& f) {
  while (true) {
    auto nl = s.find('\n');
    std::string_view zeile = s.substr(0, nl);
    if (nl != std::string_view::npos && !zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
    f(zeile);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
}


}  // namespace text
