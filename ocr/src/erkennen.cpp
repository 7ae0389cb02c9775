#include "erkennen.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include <nlohmann/json.hpp>

#include "abgeschirmt.hpp"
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

Erkennung Erkenner::bloeckeErkennen(Pix* bild, int dpi, const std::vector<Bereich>& bloecke, const Lesart& art) {
  std::vector<Zeile> zeilen;
  Lesart teil = art;
  teil.sekunden = art.sekunden / static_cast<double>(std::max<size_t>(1, bloecke.size()));
  for (const Bereich& b : bloecke) {
    Box* box = boxCreate(b.x, b.y, b.w, b.h);
    PixPtr ausschnitt(pixClipRectangle(bild, box, nullptr));
    boxDestroy(&box);
    if (!ausschnitt) continue;
    Erkennung e = erkennenAls(ausschnitt.get(), dpi, teil);
    zeilen.push_back({std::move(e.text), e.sicherheit, b});
  }
  return zeilenZusammenfassen(zeilen);
}

namespace {

// A reading as the child hands it back.
std::string verpackt(const std::vector<Zeile>& zeilen, const std::vector<Wort>& woerter) {
  nlohmann::json z = nlohmann::json::array(), w = nlohmann::json::array();
  for (const Zeile& l : zeilen) {
    nlohmann::json e = {l.text ? nlohmann::json(*l.text) : nlohmann::json(), l.sicherheit};
    if (l.ort) e.insert(e.end(), {l.ort->x, l.ort->y, l.ort->w, l.ort->h});
    z.push_back(std::move(e));
  }
  for (const Wort& x : woerter)
    w.push_back({x.text, x.ort.x, x.ort.y, x.ort.w, x.ort.h, x.sicherheit, x.bekannt, x.zeile});
  return nlohmann::json{{"z", std::move(z)}, {"w", std::move(w)}}.dump(-1, ' ', false,
                                                                       nlohmann::json::error_handler_t::replace);
}

Erkennung entpackt(const std::string& daten) {
  nlohmann::json j = nlohmann::json::parse(daten, nullptr, false);
  if (!j.is_object()) return {};
  std::vector<Zeile> zeilen;
  for (const auto& e : j["z"]) {
    Zeile l;
    if (e[0].is_string()) l.text = e[0].get<std::string>();
    l.sicherheit = e[1].get<double>();
    if (e.size() >= 6) l.ort = Bereich{e[2].get<int>(), e[3].get<int>(), e[4].get<int>(), e[5].get<int>()};
    zeilen.push_back(std::move(l));
  }
  Erkennung erkannt = zeilenZusammenfassen(zeilen);
  for (const auto& e : j["w"])
    erkannt.woerter.push_back({e[0].get<std::string>(),
                               {e[1].get<int>(), e[2].get<int>(), e[3].get<int>(), e[4].get<int>()},
                               e[5].get<double>(),
                               e[6].get<bool>(),
                               e[7].get<int>()});
  return erkannt;
}

}  // namespace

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
  // No row is dropped as a row of specks. On a shaken photo letters blur into one another, and the
  // layout analysis took whole lines, clearly readable, for such rows and left them out without a
  // sign, even in a block read alone. What noise a row kept holds is weighed with the reading.
  api_->SetVariable("textord_noise_rejrows", "0");
}

Erkennung TesseractErkenner::erkennen(Pix* bild, int dpi) { return lesen(bild, dpi, {}); }

Erkennung TesseractErkenner::erkennenAls(Pix* bild, int dpi, const Lesart& art) { return lesen(bild, dpi, art); }

Erkennung TesseractErkenner::bloeckeErkennen(Pix* bild, int dpi, const std::vector<Bereich>& bloecke,
                                             const Lesart& art) {
  return lesen(bild, dpi, art, &bloecke);
}

Erkennung TesseractErkenner::lesen(Pix* bild, int dpi, const Lesart& art, const std::vector<Bereich>* bloecke) {
  // Loaded here, before a child is forked, so that every reading shares the loaded models.
  if (!api_) starten();
  auto arbeit = [&]() -> std::string {
    api_->SetImage(bild);
    api_->SetSourceResolution(dpi);
    std::vector<Zeile> zeilen;
    std::vector<Wort> woerter;
    if (!bloecke) {
      api_->SetVariable("thresholding_method", art.oertlich ? "2" : "0");
      const bool gut = seiteLesen(zeilen, woerter);
      api_->SetVariable("thresholding_method", "0");
      if (!gut) return {};
      return verpackt(zeilen, woerter);
    }
    // A block is one run of text: no layout of its own, which in noise would split lines apart.
    api_->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    api_->SetVariable("thresholding_method", art.oertlich ? "2" : "0");
    bool gut = true;
    for (const Bereich& b : *bloecke) {
      api_->SetRectangle(b.x, b.y, b.w, b.h);
      if (!(gut = seiteLesen(zeilen, woerter))) break;
    }
    api_->SetPageSegMode(tesseract::PSM_AUTO);
    api_->SetVariable("thresholding_method", "0");
    return gut ? verpackt(zeilen, woerter) : std::string();
  };
  // Without a limit the reading runs here; with one, in a child the kernel stops at the limit,
  // whichever phase it is in (Tesseract's layout analysis cannot be interrupted from inside).
  std::optional<std::string> daten = art.sekunden > 0 ? imKindRechnen(arbeit, art.sekunden) : arbeit();
  if (!daten || daten->empty()) return {};
  return entpackt(*daten);
}

bool TesseractErkenner::seiteLesen(std::vector<Zeile>& zeilen, std::vector<Wort>& woerter) {
  if (api_->Recognize(nullptr) != 0) return false;
  std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
  if (!it || it->Empty(tesseract::RIL_TEXTLINE)) return true;
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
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
    }
    if (it->Empty(tesseract::RIL_WORD)) continue;
    Wort w;
    if (char* roh = it->GetUTF8Text(tesseract::RIL_WORD)) {
      w.text = roh;
      delete[] roh;
    }
    int links = 0, oben = 0, rechts = 0, unten = 0;
    const bool leer =
        std::all_of(w.text.begin(), w.text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    if (leer || !it->BoundingBox(tesseract::RIL_WORD, &links, &oben, &rechts, &unten)) continue;
    w.ort = Bereich{links, oben, rechts - links, unten - oben};
    w.sicherheit = std::clamp(it->Confidence(tesseract::RIL_WORD) / 100.0, 0.0, 1.0);
    w.bekannt = it->WordIsFromDictionary();
    w.zeile = static_cast<int>(zeilen.size()) - 1;
    woerter.push_back(std::move(w));
  } while (it->Next(tesseract::RIL_WORD));
  return true;
}

}  // namespace ocr
