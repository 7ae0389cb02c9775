#include "ablauf.hpp"

#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "bild.hpp"
#include "foto.hpp"
#include "fehler.hpp"
#include "pdf.hpp"
#include "vorschau.hpp"
#include "zeichen.hpp"

namespace ocr {

nlohmann::json ergebnisJson(const Ergebnis& e) {
  std::string text;
  for (size_t i = 0; i < e.texte.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += e.texte[i];
  }
  nlohmann::json j;
  j["text"] = std::move(text);
  if (e.sicherheiten.empty()) {
    j["sicherheit"] = 0;
  } else {
    double summe = 0.0;
    for (double s : e.sicherheiten) summe += s;
    j["sicherheit"] = summe / static_cast<double>(e.sicherheiten.size());
  }
  j["seiten"] = e.seiten;
  return j;
}

Erkennung vorbereitetErkennen(PixPtr bild, int dpi, Erkenner& erkenner) {
  Vorbereitet v = fuerErkennung(bild.get(), dpi);
  if (!v.pix) return erkenner.erkennen(bild.get(), dpi);
  // The original is no longer needed: its memory is free for recognition.
  bild.reset();
  return erkenner.erkennen(v.pix.get(), v.dpi);
}

bool istPdf(const std::string& pfad) {
  std::string endung = std::filesystem::path(pfad).extension().string();
  std::transform(endung.begin(), endung.end(), endung.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return endung == ".pdf";
}

Ergebnis bildVerarbeiten(const std::string& eingabe, const std::string& vorschau, Erkenner& erkenner) {
  std::optional<std::string> bytes = dateiLesen(eingabe);
  if (!bytes) throw Fehlschlag(kBildOeffnen);
  Bild bild = bildLaden(*bytes);
  bytes.reset();
  Ergebnis e;
  e.seiten = 1;
  vorschauSpeichern(verkleinert(bild.pix.get()).get(), vorschau);
  Erkennung erkannt = vorbereitetErkennen(std::move(bild.pix), bild.dpi, erkenner);
  e.texte.push_back(std::move(erkannt.text));
  e.sicherheiten.push_back(erkannt.sicherheit);
  return e;
}

Ergebnis pdfVerarbeiten(const std::string& eingabe, const std::string& vorschau, Erkenner& erkenner) {
  PdfDokument doc(eingabe);
  Ergebnis e;
  e.seiten = doc.seitenZahl();
  const int lesen = std::min(e.seiten, kMaxPdfSeiten);
  for (int i = 0; i < lesen; ++i) {
    std::unique_ptr<poppler::page> seite = doc.seite(i);
    // A page without a size has no picture and, read at a made-up size, no trustworthy text.
    if (!seite || doc.medienboxLeer(i)) continue;
    std::optional<std::string> schicht = textebene(*seite);
    const bool schichtReicht = schicht && sichtbareZeichen(*schicht) >= kMinTextebene;
    // A page is rendered only when its picture is used: for the preview or for recognition.
    Darstellung bild;
    if (i == 0 || !schichtReicht) bild = pdfSeite(*seite);
    if (i == 0 && bild.pix) vorschauSpeichern(verkleinert(bild.pix.get()).get(), vorschau);
    if (schichtReicht) {
      e.texte.push_back(std::move(*schicht));
      e.sicherheiten.push_back(1.0);
    } else if (bild.pix) {
      Erkennung erkannt = vorbereitetErkennen(std::move(bild.pix), bild.dpi, erkenner);
      e.texte.push_back(std::move(erkannt.text));
      e.sicherheiten.push_back(erkannt.sicherheit);
    }
  }
  return e;
}

std::string ausfuehren(const std::vector<std::string>& args, Erkenner& erkenner) {
  if (args.size() < 3) throw Fehlschlag(kAufruf);
  const std::string& eingabe = args[1];
  const std::string& vorschau = args[2];
  Ergebnis e = istPdf(eingabe) ? pdfVerarbeiten(eingabe, vorschau, erkenner)
                               : bildVerarbeiten(eingabe, vorschau, erkenner);
  return ergebnisJson(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ocr
