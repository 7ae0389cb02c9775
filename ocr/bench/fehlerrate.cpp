// mw-ocr-fehlerrate REFERENZ ERKANNT [--json]: prints the character error rate of ERKANNT
// (plain text, or mw-ocr's JSON output with --json) against the text file REFERENZ.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fehlerrate.hpp"

static std::string lesen(const char* pfad) {
  std::ifstream f(pfad, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Aufruf: mw-ocr-fehlerrate <referenz.txt> <erkannt> [--json]\n");
    return 2;
  }
  std::string erkannt = lesen(argv[2]);
  if (argc > 3 && std::string(argv[3]) == "--json") {
    auto j = nlohmann::json::parse(erkannt, nullptr, false);
    erkannt = j.is_object() ? j.value("text", "") : "";
  }
  std::printf("%.4f\n", ocr::test::zeichenFehlerrate(lesen(argv[1]), erkannt));
  return 0;
}
