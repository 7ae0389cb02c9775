// Counting user-perceived characters (grapheme clusters) of UTF-8 text.
#pragma once

#include <cstddef>
#include <string_view>

namespace ocr {

// Number of grapheme clusters after trimming Unicode white space (line breaks included) at both
// ends. Invalid UTF-8 counts as replacement characters.
size_t sichtbareZeichen(std::string_view utf8);

// The text without Unicode white space (line breaks included) at its end.
std::string_view endeGetrimmt(std::string_view utf8);

}  // namespace ocr
