/*
 * Builds the whole file front to back in one string, so the string's size just before an object is
 * appended is the byte offset the cross-reference table needs.
 */
#include "pdfbau.hpp"

namespace ocr::test {

std::string pdfAus(const std::vector<std::string>& objekte) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> stellen;
  for (size_t i = 0; i < objekte.size(); ++i) {
    stellen.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objekte[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  const std::string anzahl = std::to_string(objekte.size() + 1);
  pdf += "xref\n0 " + anzahl + "\n0000000000 65535 f \n";
  for (size_t s : stellen) {
    std::string zahl = std::to_string(s);
    // Ten digits keep each entry 20 bytes long: offset 9 becomes 0000000009.
    pdf += std::string(10 - zahl.size(), '0') + zahl + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + anzahl + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace ocr::test
