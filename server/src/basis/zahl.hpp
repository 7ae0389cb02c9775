#pragma once
// The one reader of decimal numbers in texts (path ids, query values,
// settings, references): the whole text must be the number, ASCII digits
// only, no blanks.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zahl {

// An optional "+" or "-", then at least one digit; within signed 64 bits.
std::optional<std::int64_t> ganz_lesen(std::string_view s);

// An optional "+", then at least one digit; at most `hoechstens`.
std::optional<std::uint64_t> natuerlich_lesen(std::string_view s, std::uint64_t hoechstens = UINT64_MAX);

// Leading digits from s[i] on (at least one, at most `stellen` of them);
// advances i. Values beyond `deckel` stay at `deckel`, so a long run of
// digits reads as "too large" instead of overflowing.
std::optional<std::uint64_t> ziffern_lesen(std::string_view s, std::size_t& i, std::size_t stellen,
                                           std::uint64_t deckel);

}  // namespace zahl
