// mw-ocr <eingabe> <vorschau.jpg>: recognises the text of one image or PDF, writes a preview JPEG
// and prints {"text","sicherheit","seiten"} as compact JSON; on failure one German line on
// standard error and exit status 1.
#include <leptonica/allheaders.h>
#include <omp.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ablauf.hpp"
#include "erkennen.hpp"
#include "fehler.hpp"
#include "speicher.hpp"

int main(int argc, char** argv) {
  ocr::grosseSeitenAnfordern(argv);
  ocr::ausgabenUmleiten();
  setMsgSeverity(L_SEVERITY_NONE);
  // The run works on this one thread. Tesseract's OpenMP regions would otherwise start helper
  // threads for every text line; on a busy machine each region then waits for descheduled
  // helpers, and a page that takes a second alone takes minutes. The regions the engine opens run
  // as plain calls (einzelfaden.hpp); this holds for any other the runtime is asked for.
  omp_set_max_active_levels(0);
  std::vector<std::string> args(argv, argv + argc);
  ocr::TesseractErkenner erkenner;
  std::string json;
  try {
    json = ocr::ausfuehren(args, erkenner, ocr::fristenAusUmgebung());
  } catch (const ocr::Fehlschlag& f) {
    ocr::fehler(f.what());
  }
  ocr::ausgeben(json);
  // The engine's models go with the process: taking them apart piece by piece took a tenth of a
  // short run.
  std::_Exit(0);
}
