#pragma once
// Calendar days: today, the date text "%Y-%m-%d", and the two date readers —
// a strict one for stored and machine-written dates and a forgiving one for
// what people type.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

using Datum = std::chrono::year_month_day;

// Today's local date. Tests may fix it with heute_festlegen.
Datum heute();
void heute_festlegen(std::optional<Datum> tag);

std::string datum_text(Datum d);  // "%Y-%m-%d"

// Exactly "%Y-%m-%d" with four, two and two digits, and a real day.
std::optional<Datum> datum_streng_lesen(std::string_view s);

// What people type: "2024-3-5" (year taken literally), "15.3.24",
// "15/3/2024", "15.3." (this year, or next year when that lies 61 or more
// days back); white space around is ignored. Only years 0 to 9999 are
// answered: others cannot be written as a sortable date text.
std::optional<Datum> datum_nachsichtig_lesen(std::string_view text, Datum heute);
