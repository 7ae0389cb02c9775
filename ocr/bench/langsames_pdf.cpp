// mw-ocr-langsames-pdf ZIEL SEITEN STRICHE: writes a PDF of SEITEN pages that all draw one shared
// content stream of STRICHE single stroked lines (about 21 bytes each): small to store, minutes
// to draw. The benchmark's input for the time limit of PDF pages.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdfbau.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "Aufruf: mw-ocr-langsames-pdf <ziel> <seiten> <striche>\n");
    return 2;
  }
  const int seiten = std::atoi(argv[2]);
  const long striche = std::atol(argv[3]);
  std::string inhalt;
  inhalt.reserve(static_cast<size_t>(striche) * 22);
  unsigned x = 1;
  char zeile[64];
  for (long i = 0; i < striche; ++i) {
    unsigned w[4];
    for (unsigned& v : w) v = (x = x * 1103515245u + 12345u) >> 16 & 511;
    inhalt += std::string(zeile, static_cast<size_t>(std::snprintf(zeile, sizeof zeile, "%u %u m %u %u l S\n",
                                                                    w[0] + 40, w[1] + 140, w[2] + 40, w[3] + 140)));
  }
  std::vector<std::string> objekte{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kinder;
  for (int s = 0; s < seiten; ++s) kinder += std::to_string(4 + s) + " 0 R ";
  objekte[1] = "<< /Type /Pages /Kids [" + kinder + "] /Count " + std::to_string(seiten) + " >>";
  objekte.push_back("<< /Length " + std::to_string(inhalt.size()) + " >>\nstream\n" + inhalt + "endstream");
  for (int s = 0; s < seiten; ++s)
    objekte.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 3 0 R >>");
  const std::string pdf = ocr::test::pdfAus(objekte);
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(pdf.data(), 1, pdf.size(), f) != pdf.size() || std::fclose(f) != 0) return 1;
  return 0;
}
