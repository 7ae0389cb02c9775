// Character error rate of recognised text against a known text, for the tests and the benchmark.
#pragma once

#include <string>

namespace ocr::test {

// Edit distance over code points divided by the reference length, both texts with runs of white
// space collapsed to one space and trimmed (line breaks are layout, not content).
double zeichenFehlerrate(const std::string& referenz, const std::string& erkannt);

}  // namespace ocr::test
