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

// One recognised word: its text, place, confidence 0..1, whether the engine found it in its German
// or English word list, and the number of the engine's line it was read in.
struct Wort {
  std::string text;
  Bereich ort;
  double sicherheit = 0.0;
  bool bekannt = false;
  int zeile = 0;
};

struct Erkennung {
  std::string text;
  double sicherheit = 0.0;
  // Where the lines with text (not only blanks) lie on the picture read; a reader that cannot tell
  // leaves it empty.
  std::vector<Bereich> zeilen;
  // The words read, in the engine's order; empty from a reader that cannot tell.
  std::vector<Wort> woerter;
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

// How a picture is read.
struct Lesart {
  // Processor time the reading may take, every phase included; a reading cut off answers the
  // empty text and 0. 0: no limit.
  double sekunden = 0.0;
  // Ink told from paper by a threshold of its own neighbourhood, not one for the whole picture:
  // for a photo whose light is still uneven (a flash, a shadow, a dim corner).
  bool oertlich = false;
};

class Erkenner {
 public:
  virtual ~Erkenner() = default;
  // `dpi` is the resolution the image was scanned or rendered at.
  virtual Erkennung erkennen(Pix* bild, int dpi) = 0;
  // As `erkennen`, read the given way.
  virtual Erkennung erkennenAls(Pix* bild, int dpi, const Lesart& art) {
    (void)art;
    return erkennen(bild, dpi);
  }
  // The blocks of `bild`, each read as one block of text (no layout of its own), their lines joined
  // in the given order; `art.sekunden` bounds all blocks together.
  virtual Erkennung bloeckeErkennen(Pix* bild, int dpi, const std::vector<Bereich>& bloecke, const Lesart& art);
};

class TesseractErkenner : public Erkenner {
 public:
  TesseractErkenner();
  ~TesseractErkenner() override;
  Erkennung erkennen(Pix* bild, int dpi) override;
  Erkennung erkennenAls(Pix* bild, int dpi, const Lesart& art) override;
  Erkennung bloeckeErkennen(Pix* bild, int dpi, const std::vector<Bereich>& bloecke, const Lesart& art) override;

 private:
  Erkennung lesen(Pix* bild, int dpi, const Lesart& art, const std::vector<Bereich>* bloecke = nullptr);
  // Recognises what is set on the engine, appending its lines and words; false when it failed.
  bool seiteLesen(std::vector<Zeile>& zeilen, std::vector<Wort>& woerter);
  void starten();
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace ocr
