#include "ablauf.hpp"

#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "bild.hpp"
#include "foto.hpp"
#include "fehler.hpp"
#include "pdf.hpp"
#include "vorschau.hpp"
#include "zeichen.hpp"

namespace ocr {

namespace {
// Below this confidence a photo's first reading is doubted.
constexpr double kZweifel = 0.93;
// The second reading of a doubted photo gets at least this many seconds.
constexpr double kMindestFrist = 1.0;

// How much a reading is worth: its letters, weighted by the square of its confidence. Noise read
// as text brings few letters at low confidence; a reading that misses half the page brings half.
double wert(const Erkennung& e) {
  size_t buchstaben = 0;
  for (unsigned char c : e.text)
    if (std::isalpha(c) || c == 0xC3) ++buchstaben;  // 0xC3 leads the umlauts and ß in UTF-8
  return static_cast<double>(buchstaben) * e.sicherheit * e.sicherheit;
}
}  // namespace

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
  // Only the grey picture is kept for a second preparation; the colours are no longer needed.
  if (pixGetDepth(bild.get()) == 32) bild.reset(pixConvertRGBToLuminance(bild.get()));
  const auto beginn = std::chrono::steady_clock::now();
  Erkennung erkannt = erkenner.erkennen(v.pix.get(), v.dpi);
  const double dauer = std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
  v.pix.reset();
  if (erkannt.sicherheit >= kZweifel || !bild) return erkannt;
  // Read with doubt: the thorough preparation is tried once, given about as long as the first
  // reading took, and the better reading is kept.
  Vorbereitet g = fuerErkennung(bild.get(), dpi, true);
  bild.reset();
  if (!g.pix) return erkannt;
  Erkennung zweite = erkenner.erkennenBinnen(g.pix.get(), g.dpi, std::max(kMindestFrist, dauer));
  return wert(zweite) > wert(erkannt) ? zweite : erkannt;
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
    if (!seite) continue;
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
