// mw-ocr <eingabe> <vorschau.jpg>: recognises the text of one image or PDF, writes a preview JPEG
// and prints {"text","sicherheit","seiten"} as compact JSON; on failure one German line on
// standard error and exit status 1.
#include <leptonica/allheaders.h>

#include <string>
#include <vector>

#include "ablauf.h"
#include "erkennen.h"
#include "fehler.h"

int main(int argc, char** argv) {
  ocr::ausgabenUmleiten();
  setMsgSeverity(L_SEVERITY_NONE);
  std::vector<std::string> args(argv, argv + argc);
  std::string json;
  try {
    ocr::TesseractErkenner erkenner;
    json = ocr::ausfuehren(args, erkenner);
  } catch (const ocr::Fehlschlag& f) {
    ocr::fehler(f.what());
  }
  ocr::ausgeben(json);
  return 0;
}
