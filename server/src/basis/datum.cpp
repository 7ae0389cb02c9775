/*
 * Tells today's date and converts calendar days to and from text. Both readers answer nothing
 * unless the day really exists. The forgiving one tries the hyphen form first, then day, month and
 * an optional year split at dots or slashes; it takes today as a parameter and so never asks the
 * clock itself. The only shared state is the fixed day for tests, guarded by a mutex.
 */
#include "basis/datum.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "basis/text.hpp"
#include "basis/zahl.hpp"

using namespace std::chrono;

namespace {

std::mutex heute_sperre;
std::optional<Datum> heute_fest;

// Large enough to be out of range, small enough never to overflow.
constexpr std::uint64_t DECKEL = 1'000'000'000'000ULL;

bool leerzeichen(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A whole piece of digits with an optional leading "+" (or "-" when allowed).
std::optional<std::int64_t> zahl_stueck(std::string_view s, bool minus_erlaubt) {
  std::size_t i = 0;
  bool negativ = false;
  if (i < s.size() && (s[i] == '+' || (minus_erlaubt && s[i] == '-'))) negativ = s[i++] == '-';
  auto w = zahl::ziffern_lesen(s, i, std::string_view::npos, DECKEL);
  // Anything left after the digits refuses the whole piece, so "3a" is not read as 3.
  if (!w || i != s.size()) return std::nullopt;
  auto n = static_cast<std::int64_t>(*w);
  return negativ ? -n : n;
}

std::optional<Datum> datum_aus(std::int64_t j, std::int64_t m, std::int64_t t) {
  // The ranges are tested before the casts, because the chrono types hold only small numbers
  // reliably. ok() then refuses days such as 31 April.
  if (j < 0 || j > 9999 || m < 1 || m > 12 || t < 1 || t > 31) return std::nullopt;
  Datum d{year{static_cast<int>(j)}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(t)}};
  if (!d.ok()) return std::nullopt;
  return d;
}

// Y-M-D: blanks before each number, nothing after the day; the year has 1 to
// 4 digits, or any number after an explicit sign.
std::optional<Datum> bindestrich_form(std::string_view s) {
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < s.size() && leerzeichen(s[i])) ++i;
  };
  auto ziffern = [&](std::size_t stellen) -> std::optional<std::int64_t> {
    auto w = zahl::ziffern_lesen(s, i, stellen, DECKEL);
    if (!w) return std::nullopt;
    return static_cast<std::int64_t>(*w);
  };
  blanks();
  bool vorzeichen = false, negativ = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    vorzeichen = true;
    negativ = s[i++] == '-';
  }
  // An unsigned year stops after 4 digits, so in "12345-1-1" a digit stands where the hyphen must
  // be and the form fails. A signed year is read whole and left to the range check in datum_aus.
  auto j = ziffern(vorzeichen ? std::string_view::npos : 4);
  if (!j || i >= s.size() || s[i] != '-') return std::nullopt;
  ++i;
  blanks();
  auto m = ziffern(2);
  if (!m || i >= s.size() || s[i] != '-') return std::nullopt;
  ++i;
  blanks();
  auto t = ziffern(2);
  if (!t || i != s.size()) return std::nullopt;
  return datum_aus(negativ ? -*j : *j, *m, *t);
}

// Goes through sys_days, which counts real days across months and leap years; negative when
// `spaeter` is the earlier day.
std::int64_t tage_zwischen(Datum frueher, Datum spaeter) {
  return (sys_days(spaeter) - sys_days(frueher)).count();
}

}  // namespace

Datum heute() {
  {
    std::lock_guard l(heute_sperre);
    if (heute_fest) return *heute_fest;
  }
  std::time_t t = std::time(nullptr);
  std::tm lokal{};
  localtime_r(&t, &lokal);
  // std::tm counts years from 1900 and months from 0.
  return Datum{year{lokal.tm_year + 1900}, month{static_cast<unsigned>(lokal.tm_mon + 1)},
               day{static_cast<unsigned>(lokal.tm_mday)}};
}

void heute_festlegen(std::optional<Datum> tag) {
  std::lock_guard l(heute_sperre);
  heute_fest = tag;
}

// Zero padding makes text order equal date order for years 0 to 9999: 5 March 2024 gives
// "2024-03-05".
std::string datum_text(Datum d) {
  char aus[32];
  std::snprintf(aus, sizeof aus, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return aus;
}

std::optional<Datum> datum_streng_lesen(std::string_view s) {
  // The length test comes first, so the fixed positions after it can be read without a further
  // check.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto stueck = [&](std::size_t von, std::size_t n) -> std::optional<std::uint64_t> {
    std::size_t i = von;
    auto w = zahl::ziffern_lesen(s, i, n, DECKEL);
    // Each piece must fill its width: "2024-03-5 " has 10 characters, but its day ends after one
    // digit and is refused.
    if (!w || i != von + n) return std::nullopt;
    return w;
  };
  auto j = stueck(0, 4), m = stueck(5, 2), t = stueck(8, 2);
  if (!j || !m || !t) return std::nullopt;
  Datum d{year{static_cast<int>(*j)}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*t)}};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::optional<Datum> datum_nachsichtig_lesen(std::string_view roh, Datum heute) {
  std::string s = text::trim(roh);
  if (auto d = bindestrich_form(s)) return d;

  std::vector<std::string_view> teile;
  std::string_view rest = s;
  while (true) {
    auto n = rest.find_first_of("./");
    // Empty parts are kept: "15.3." gives "15", "3" and "", and the empty third part counts as no
    // year.
    teile.push_back(rest.substr(0, n));
    if (n == std::string_view::npos) break;
    rest.remove_prefix(n + 1);
  }
  if (teile.size() < 2) return std::nullopt;
  auto tag = zahl_stueck(teile[0], false);
  auto monat = zahl_stueck(teile[1], false);
  if (!tag || !monat) return std::nullopt;

  if (teile.size() >= 3 && !teile[2].empty()) {
    auto jahr = zahl_stueck(teile[2], true);
    if (!jahr) return std::nullopt;
    // Short years belong to this century: 24 becomes 2024, while 100 stays 100. The hyphen form
    // has no such step, so "24-3-5" means the year 24.
    if (*jahr < 100) *jahr += 2000;
    return datum_aus(*jahr, *monat, *tag);
  }
  std::int64_t dieses = static_cast<int>(heute.year());
  auto d = datum_aus(dieses, *monat, *tag);
  if (!d) return std::nullopt;
  // With today 2024-03-15, "14.1." lies 61 days back and becomes 2025-01-14, while "15.1." lies 60
  // days back and stays in 2024. Days still to come give a negative distance and keep this year.
  if (tage_zwischen(*d, heute) >= 61) return datum_aus(dieses + 1, *monat, *tag);
  return d;
}
