// PDF files written by hand for the tests and the benchmarks: no library, any objects.
#pragma once

#include <string>
#include <vector>

namespace ocr::test {

// A PDF file of these objects, numbered from 1 (the first is the catalogue), with its
// cross-reference table.
std::string pdfAus(const std::vector<std::string>& objekte);

}  // namespace ocr::test
