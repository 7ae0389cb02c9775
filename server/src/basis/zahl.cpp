/*
 * Turns decimal text into numbers by checking each digit before adding it, so a value out of range
 * gives no result instead of wrapping around. ganz_lesen strips the sign and hands the magnitude
 * to natuerlich_lesen; ziffern_lesen works alone on part of a longer text.
 */
#include "basis/zahl.hpp"

namespace zahl {

namespace {
bool ziffer(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<std::uint64_t> natuerlich_lesen(std::string_view s, std::uint64_t hoechstens) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t w = 0;
  for (char c : s) {
    if (!ziffer(c)) return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests w * 10 + d <= hoechstens without overflow. With 255 and w = 25, digit 5 passes, digit
    // 6 fails (249 / 10 = 24).
    if (d > hoechstens || w > (hoechstens - d) / 10) return std::nullopt;
    w = w * 10 + d;
  }
  return w;
}

std::optional<std::int64_t> ganz_lesen(std::string_view s) {
  bool negativ = !s.empty() && s[0] == '-';
  if (negativ) s.remove_prefix(1);
  else if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Without this, natuerlich_lesen would accept the second sign of "-+5".
  if (s.empty() || !ziffer(s[0])) return std::nullopt;  // one sign at most
  const std::uint64_t grenze = static_cast<std::uint64_t>(INT64_MAX) + (negativ ? 1 : 0);
  auto w = natuerlich_lesen(s, grenze);
  if (!w) return std::nullopt;
  // The magnitude 2^63 has no positive int64_t to negate.
  if (negativ) return *w == grenze ? INT64_MIN : -static_cast<std::int64_t>(*w);
  return static_cast<std::int64_t>(*w);
}

std::optional<std::uint64_t> ziffern_lesen(std::string_view s, std::size_t& i, std::size_t stellen,
                                           std::uint64_t deckel) {
  std::size_t anfang = i;
  std::uint64_t w = 0;
  // Digits beyond `stellen` stay unread.
  while (i < s.size() && ziffer(s[i]) && i - anfang < stellen) {
    if (w < deckel) w = w * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (w > deckel) w = deckel;
    ++i;
  }
  if (i == anfang) return std::nullopt;
  return w;
}

}  // namespace zahl
