#include "erkennen.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

#include "fehler.hpp"

namespace ocr {

Erkennung zeilenZusammenfassen(const std::vector<Zeile>& zeilen) {
  if (zeilen.empty()) return {};
  Erkennung e;
  double summe = 0.0;
  bool erste = true;
  for (const Zeile& z : zeilen) {
    if (!z.text) continue;
    if (!erste) e.text += '\n';
    e.text += *z.text;
    erste = false;
    summe += z.sicherheit;
    // A line of blanks read in noise shows no text there.
    const bool zeichen = std::any_of(z.text->begin(), z.text->end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
    });
    if (z.ort && zeichen) e.zeilen.push_back(*z.ort);
  }
  e.sicherheit = summe / static_cast<double>(zeilen.size());
  return e;
}

Erkennung Erkenner::bloeckeErkennen(Pix* bild, int dpi, const std::vector<Bereich>& bloecke, double sekunden) {
  std::vector<Zeile> zeilen;
  for (const Bereich& b : bloecke) {
    Box* box = boxCreate(b.x, b.y, b.w, b.h);
    PixPtr teil(pixClipRectangle(bild, box, nullptr));
    boxDestroy(&box);
    if (!teil) continue;
    Erkennung e = erkennenBinnen(teil.get(), dpi, sekunden / static_cast<double>(bloecke.size()));
    zeilen.push_back({std::move(e.text), e.sicherheit, std::nullopt});
  }
  return zeilenZusammenfassen(zeilen);
}

TesseractErkenner::TesseractErkenner() = default;

TesseractErkenner::~TesseractErkenner() {
  if (api_) api_->End();
}

void TesseractErkenner::starten() {
  api_ = std::make_unique<tesseract::TessBaseAPI>();
  // Tesseract's own messages go to this file instead of standard error.
  api_->SetVariable("debug_file", "/dev/null");
  if (api_->Init(nullptr, "deu+eng", tesseract::OEM_LSTM_ONLY) != 0) throw Fehlschlag(kSprachdaten);
  // A missing second language is only warned about by Init; both are needed.
  std::vector<std::string> geladen;
  api_->GetLoadedLanguagesAsVector(&geladen);
  for (std::string_view noetig : {"deu", "eng"})
    if (std::find(geladen.begin(), geladen.end(), noetig) == geladen.end()) throw Fehlschlag(kSprachdaten);
  api_->SetPageSegMode(tesseract::PSM_AUTO);
}

Erkennung TesseractErkenner::erkennen(Pix* bild, int dpi) { return lesen(bild, dpi, 0); }

Erkennung TesseractErkenner::erkennenBinnen(Pix* bild, int dpi, double sekunden) {
  return lesen(bild, dpi, std::max(1, static_cast<int>(sekunden * 1000)));
}

Erkennung TesseractErkenner::bloeckeErkennen(Pix* bild, int dpi, const std::vector<Bereich>& bloecke,
                                             double sekunden) {
  return lesen(bild, dpi, std::max(1, static_cast<int>(sekunden * 1000)), &bloecke);
}

Erkennung TesseractErkenner::lesen(Pix* bild, int dpi, int fristMs, const std::vector<Bereich>* bloecke) {
  if (!api_) starten();
  api_->SetImage(bild);
  api_->SetSourceResolution(dpi);
  const auto ende = std::chrono::steady_clock::now() + std::chrono::milliseconds(fristMs);
  std::vector<Zeile> zeilen;
  if (!bloecke) return seiteLesen(fristMs, zeilen) ? zeilenZusammenfassen(zeilen) : Erkennung{};
  // A block is one run of text: no layout of its own, which in noise would split lines apart, and
  // local thresholds, since a block may lie half in shadow.
  api_->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
  api_->SetVariable("thresholding_method", "2");
  bool ganz = true;
  for (const Bereich& b : *bloecke) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
    if (rest.count() <= 0) {
      ganz = false;
      break;
    }
    api_->SetRectangle(b.x, b.y, b.w, b.h);
    if (!seiteLesen(static_cast<int>(rest.count()), zeilen)) {
      ganz = false;
      break;
    }
  }
  api_->SetPageSegMode(tesseract::PSM_AUTO);
  api_->SetVariable("thresholding_method", "0");
  return ganz ? zeilenZusammenfassen(zeilen) : Erkennung{};
}

bool TesseractErkenner::seiteLesen(int fristMs, std::vector<Zeile>& zeilen) {
  tesseract::ETEXT_DESC monitor;
  if (fristMs > 0) monitor.set_deadline_msecs(fristMs);
  if (api_->Recognize(fristMs > 0 ? &monitor : nullptr) != 0) return false;
  if (fristMs > 0 && monitor.deadline_exceeded()) return false;
  std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
  if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
    do {
      Zeile z;
      if (char* roh = it->GetUTF8Text(tesseract::RIL_TEXTLINE)) {
        std::string t(roh);
        delete[] roh;
        while (!t.empty() && t.back() == '\n') t.pop_back();
        z.text = std::move(t);
      }
      z.sicherheit = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0, 0.0, 1.0);
      int links = 0, oben = 0, rechts = 0, unten = 0;
      if (it->BoundingBox(tesseract::RIL_TEXTLINE, &links, &oben, &rechts, &unten))
        z.ort = Bereich{links, oben, rechts - links, unten - oben};
      zeilen.push_back(std::move(z));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  return true;
}

}  // namespace ocr
