/*
 * Turns one input file into the JSON result text. The extension decides the path: an image is
 * loaded, previewed and recognised in this process, while PDF pages are read in a forked child so
 * that a slow or crashing page can be given up. Parent and child share one mapping with room for a
 * single page, so the parent clears the header, gives the job, waits, and copies the page out
 * before the next job overwrites it. Both paths fill an Ergebnis, which is then joined into one
 * text and a mean confidence.
 */
#include "ablauf.hpp"

#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>

#include "abgeschirmt.hpp"
#include "bild.hpp"
#include "fehler.hpp"
#include "lesung.hpp"
#include "pdf.hpp"
#include "vorschau.hpp"
#include "zeichen.hpp"

namespace ocr {
namespace {

// What a child reading one PDF page hands back, at the start of the shared mapping; the text and
// the picture's rows follow it.
struct SeitenKopf {
  uint64_t textLaenge;
  // reicht is set when the text layer has enough visible characters to do without recognition; a
  // breite of 0 means no picture was handed over.
  int32_t hatText, reicht, breite, hoehe, dpi;
};
constexpr size_t kTextPlatz = size_t{64} << 20;
// A square at 4 bytes per pixel, so upright and wide pages fit alike while neither side exceeds
// kPdfKante.
constexpr size_t kBildPlatz = size_t{kPdfKante} * kPdfKante * 4;
constexpr size_t kSeitenPlatz = sizeof(SeitenKopf) + kTextPlatz + kBildPlatz;

// In the child: the text layer, and the picture when it will be used (for the preview or for
// recognition).
void seiteLesen(const poppler::page& seite, bool vorschauSeite, unsigned char* platz) {
  SeitenKopf k{};
  std::optional<std::string> schicht = textebene(seite);
  // A text layer over 64 MiB is dropped whole; reicht then stays 0, so the page is drawn for
  // recognition instead.
  if (schicht && schicht->size() <= kTextPlatz) {
    std::memcpy(platz + sizeof k, schicht->data(), schicht->size());
    k.hatText = 1;
    k.textLaenge = schicht->size();
    k.reicht = sichtbareZeichen(*schicht) >= kMinTextebene;
  }
  if (vorschauSeite || !k.reicht) {
    Darstellung bild = pdfSeite(seite);
    const size_t bytes =
        bild.pix ? static_cast<size_t>(pixGetWidth(bild.pix.get())) * pixGetHeight(bild.pix.get()) * 4 : 0;
    if (bytes > 0 && bytes <= kBildPlatz) {
      k.breite = pixGetWidth(bild.pix.get());
      k.hoehe = pixGetHeight(bild.pix.get());
      k.dpi = bild.dpi;
      unsigned char* ziel = platz + sizeof k + kTextPlatz;
      // Rows are packed without padding at the target, while the source advances by pixGetWpl
      // 32-bit words; a width of 1000 gives 4000 bytes per row.
      for (int y = 0; y < k.hoehe; ++y)
        std::memcpy(ziel + static_cast<size_t>(y) * k.breite * 4,
                    pixGetData(bild.pix.get()) + static_cast<size_t>(y) * pixGetWpl(bild.pix.get()),
                    static_cast<size_t>(k.breite) * 4);
    }
  }
  // The header goes in last, once the text and rows it describes are in place.
  std::memcpy(platz, &k, sizeof k);
}

// In the parent, after the child ended in time.
struct SeitenInhalt {
  std::optional<std::string> schicht;
  bool reicht = false;
  Darstellung bild;
};

// Copies everything out of the mapping, so the result stays valid when the next job reuses it.
// Lengths and dimensions are checked again here before anything is read by them.
SeitenInhalt seiteUebernehmen(const unsigned char* platz) {
  SeitenKopf k;
  std::memcpy(&k, platz, sizeof k);
  SeitenInhalt s;
  if (k.hatText && k.textLaenge <= kTextPlatz) {
    s.schicht.emplace(reinterpret_cast<const char*>(platz + sizeof k), k.textLaenge);
    s.reicht = k.reicht != 0;
  }
  // The signs are tested before the casts, and the product is formed in size_t because 50000 by
  // 50000 would already overflow an int.
  const bool bildPasst = k.breite > 0 && k.hoehe > 0 &&
                         static_cast<size_t>(k.breite) * static_cast<size_t>(k.hoehe) * 4 <= kBildPlatz;
  if (bildPasst) {
    PixPtr pix(pixCreateNoInit(k.breite, k.hoehe, 32));
    if (pix) {
      pixSetSpp(pix.get(), 3);
      // The page was drawn at this resolution; the picture states it, as a scan would.
      pixSetResolution(pix.get(), k.dpi, k.dpi);
      const unsigned char* quelle = platz + sizeof k + kTextPlatz;
      for (int y = 0; y < k.hoehe; ++y)
        std::memcpy(pixGetData(pix.get()) + static_cast<size_t>(y) * pixGetWpl(pix.get()),
                    quelle + static_cast<size_t>(y) * k.breite * 4, static_cast<size_t>(k.breite) * 4);
      s.bild = {std::move(pix), k.dpi};
    }
  }
  return s;
}

}  // namespace

Fristen fristenAusUmgebung() {
  Fristen f;
  const char* wert = std::getenv("MW_OCR_SEITENZEIT");
  if (!wert) return f;
  char* ende = nullptr;
  const double sekunden = std::strtod(wert, &ende);
  // The whole value must be a number: "20s" stops at the s and an empty value converts nothing, so
  // both keep the default limits, as do nan, inf and values above 3600.
  if (ende == wert || *ende != '\0' || !std::isfinite(sekunden) || sekunden <= 0 || sekunden > 3600) return f;
  // Rounding up keeps a tiny value such as 0.0001 at 1 ms instead of 0, which would leave no page
  // any time; 2.5 gives 2500 ms per page and 20000 ms for the document.
  f.seite = std::chrono::milliseconds(static_cast<long long>(std::ceil(sekunden * 1000)));
  f.dokument = f.seite * 8;
  return f;
}

nlohmann::json ergebnisJson(const Ergebnis& e) {
  std::string text;
  for (size_t i = 0; i < e.texte.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += e.texte[i];
  }
  if (!e.hinweis.empty()) text += (text.empty() ? "" : "\n\n") + e.hinweis;
  nlohmann::json j;
  j["text"] = std::move(text);
  if (e.sicherheiten.empty()) {
    j["sicherheit"] = 0;
  } else {
    double summe = 0.0;
    // Pages that failed are in the list with 0.0, so one page at 1.0 and one failed page give 0.5.
    for (double s : e.sicherheiten) summe += s;
    j["sicherheit"] = summe / static_cast<double>(e.sicherheiten.size());
  }
  j["seiten"] = e.seiten;
  return j;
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
  // Must come before the recognition below, which takes the picture over by move.
  vorschauSpeichern(verkleinert(bild.pix.get()).get(), vorschau);
  Erkennung erkannt = vorbereitetErkennen(std::move(bild.pix), bild.dpi, erkenner);
  e.texte.push_back(std::move(erkannt.text));
  e.sicherheiten.push_back(erkannt.sicherheit);
  return e;
}

Ergebnis pdfVerarbeiten(const std::string& eingabe, const std::string& vorschau, Erkenner& erkenner,
                        const Fristen& fristen) {
  PdfDokument doc(eingabe);
  Ergebnis e;
  e.seiten = doc.seitenZahl();
  const int lesen = std::min(e.seiten, kMaxPdfSeiten);
  if (lesen <= 0) return e;
  GeteilterSpeicher platz(kSeitenPlatz);
  // One child reads page after page; a page that takes too long costs only that child.
  Helfer helfer([&](int i) {
    // The document was opened before the fork, so the child works on its inherited copy; an
    // exception here reaches the parent only as a failed job.
    std::unique_ptr<poppler::page> seite = doc.seite(i);
    if (!seite) throw Fehlschlag(kPdfOeffnen);
    seiteLesen(*seite, i == 0, platz.daten());
  });
  if (e.seiten > lesen) {
    const std::string hoechstens = std::to_string(kMaxPdfSeiten);
    // With a maximum of 30, a document of 31 pages names "Seite 31" and one of 45 names "Seiten 31
    // bis 45".
    e.hinweis = e.seiten == lesen + 1
                    ? "Seite " + std::to_string(e.seiten) + " wurde nicht gelesen, da höchstens " + hoechstens +
                          " Seiten gelesen werden."
                    : "Seiten " + std::to_string(lesen + 1) + " bis " + std::to_string(e.seiten) +
                          " wurden nicht gelesen, da höchstens " + hoechstens + " Seiten gelesen werden.";
  }
  // Only the helper's time counts against the document's limit: recognising the pages already
  // drawn must not leave the later ones without time to be drawn.
  std::chrono::milliseconds gezeichnet{0};
  for (int i = 0; i < lesen; ++i) {
    // A page without a size has no picture and, read at a made-up size, no trustworthy text.
    if (!doc.seite(i) || doc.medienboxLeer(i)) continue;
    // With the default limits, eight pages that each use up their 15 s exhaust the 120 s; later
    // pages are then reported as skipped without a job being started.
    const auto rest = fristen.dokument - gezeichnet;
    // Clears what the previous page left, so its sizes and flags cannot be taken for this page's.
    std::memset(platz.daten(), 0, sizeof(SeitenKopf));
    const auto beginn = std::chrono::steady_clock::now();
    const Ausgang ausgang = rest.count() <= 0 ? Ausgang::zuLange : helfer.auftrag(i, std::min(rest, fristen.seite));
    gezeichnet += std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - beginn);
    if (ausgang != Ausgang::fertig) {
      // The reader learns which page is missing from the text itself.
      e.texte.push_back("Seite " + std::to_string(i + 1) + " ließ sich nicht lesen und wurde übersprungen.");
      e.sicherheiten.push_back(0.0);
      continue;
    }
    SeitenInhalt inhalt = seiteUebernehmen(platz.daten());
    if (i == 0 && inhalt.bild.pix) vorschauSpeichern(verkleinert(inhalt.bild.pix.get()).get(), vorschau);
    // reicht is only set together with schicht, so the dereference is valid. A page with neither
    // enough text nor a picture adds no entry at all.
    if (inhalt.reicht) {
      e.texte.push_back(std::move(*inhalt.schicht));
      e.sicherheiten.push_back(1.0);
    } else if (inhalt.bild.pix) {
      Erkennung erkannt = vorbereitetErkennen(std::move(inhalt.bild.pix), inhalt.bild.dpi, erkenner);
      e.texte.push_back(std::move(erkannt.text));
      e.sicherheiten.push_back(erkannt.sicherheit);
    }
  }
  return e;
}

std::string ausfuehren(const std::vector<std::string>& args, Erkenner& erkenner, const Fristen& fristen) {
  if (args.size() < 3) throw Fehlschlag(kAufruf);
  const std::string& eingabe = args[1];
  const std::string& vorschau = args[2];
  Ergebnis e = istPdf(eingabe) ? pdfVerarbeiten(eingabe, vorschau, erkenner, fristen)
                               : bildVerarbeiten(eingabe, vorschau, erkenner);
  // Invalid UTF-8, which a text layer may contain, is replaced instead of making dump throw;
  // umlauts are written unescaped, and the output has no indentation.
  return ergebnisJson(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ocr
