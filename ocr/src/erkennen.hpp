// Text recognition of one upright image.
//
// `Erkenner` is the seam: the run asks it for text and confidence, tests hand in a fake. The
// Tesseract implementation recognises German and English (deu+eng, LSTM engine, automatic page
// layout) and loads its language data on first use, so a PDF read wholly from its text layer needs
// none. Missing language data throws `Fehlschlag(kSprachdaten)`; any other recognition failure
// answers the empty text and 0.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pix.hpp"

namespace tesseract { class TessBaseAPI; }

namespace ocr {

struct Erkennung {
  std::string text;
  double sicherheit = 0.0;
  // Where the lines with text (not only blanks) lie on the picture read; a reader that cannot tell
  // leaves it empty.
  std::vector<Bereich> zeilen;
};

// One recognised line: its text (absent when the engine gave none), confidence 0..1 and place.
struct Zeile {
  std::optional<std::string> text;
  double sicherheit = 0.0;
  std::optional<Bereich> ort;
};

// Lines joined with "\n"; confidence = sum over lines with text / number of all lines; no lines: 0.
// The places of the lines with a letter, digit or other non-ASCII character are kept.
Erkennung zeilenZusammenfassen(const std::vector<Zeile>& zeilen);

class Erkenner {
 public:
  virtual ~Erkenner() = default;
  // `dpi` is the resolution the image was scanned or rendered at.
  virtual Erkennung erkennen(Pix* bild, int dpi) = 0;
  // As `erkennen`, but recognition gives up after about `sekunden`; a reading cut off answers
  // the empty text and 0.
  virtual Erkennung erkennenBinnen(Pix* bild, int dpi, double sekunden) {
    (void)sekunden;
    return erkennen(bild, dpi);
  }
  // The blocks of `bild`, each read as one block of text (no layout of its own), their lines
  // joined in the given order; bounded as `erkennenBinnen` over all blocks together.
  virtual Erkennung bloeckeErkennen(Pix* bild, int dpi, const std::vector<Bereich>& bloecke, double sekunden);
};

class TesseractErkenner : public Erkenner {
 public:
  TesseractErkenner();
  ~TesseractErkenner() override;
  Erkennung erkennen(Pix* bild, int dpi) override;
  Erkennung erkennenBinnen(Pix* bild, int dpi, double sekunden) override;
  Erkennung bloeckeErkennen(Pix* bild, int dpi, const std::vector<Bereich>& bloecke, double sekunden) override;

 private:
  Erkennung lesen(Pix* bild, int dpi, int fristMs, const std::vector<Bereich>* bloecke = nullptr);
  // Recognises what is set on the engine, appending its lines; false when it failed or ran out of time.
  bool seiteLesen(int fristMs, std::vector<Zeile>& zeilen);
  void starten();
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace ocr
