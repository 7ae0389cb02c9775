// One run of mw-ocr: arguments in, JSON text out.
//
// An input whose extension is "pdf" in any letter case is read as a PDF, anything else as an
// image. The result object has "text" (page texts joined by a blank line), "sicherheit" (mean of
// the page confidences, the integer 0 when no page gave text) and "seiten" (1 for an image, the
// document's page count for a PDF; only the first kMaxPdfSeiten pages are read, and a line after the
// text names the pages left out). Failures are
// thrown as `Fehlschlag`.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "erkennen.hpp"
#include "pix.hpp"

namespace ocr {

inline constexpr int kMaxPdfSeiten = 30;
// Fewer user-perceived characters than this and a PDF page is recognised from its picture.
inline constexpr size_t kMinTextebene = 41;

// Time limits for PDF pages, so that no file holds the recogniser for long: each page's text layer
// and drawing, and the drawing of all pages together (recognition does not count: a page is
// unreadable only when its drawing failed or ran over). A page past its limit is not read and says
// so in the text.
struct Fristen {
  std::chrono::milliseconds seite{15'000};
  std::chrono::milliseconds dokument{120'000};
};

// The limits; MW_OCR_SEITENZEIT (seconds per page, a positive decimal) sets the page limit and
// eight times it for the document.
Fristen fristenAusUmgebung();

struct Ergebnis {
  std::vector<std::string> texte;
  std::vector<double> sicherheiten;
  int seiten = 0;
  // A line after the pages' texts that belongs to no page (the pages left out of a long PDF); it
  // counts in no confidence.
  std::string hinweis;
};

nlohmann::json ergebnisJson(const Ergebnis& e);

bool istPdf(const std::string& pfad);

Ergebnis bildVerarbeiten(const std::string& eingabe, const std::string& vorschau, Erkenner& erkenner);
Ergebnis pdfVerarbeiten(const std::string& eingabe, const std::string& vorschau, Erkenner& erkenner,
                        const Fristen& fristen = {});

// `args` holds the program path first; extra arguments after the two paths are ignored.
std::string ausfuehren(const std::vector<std::string>& args, Erkenner& erkenner, const Fristen& fristen = {});

}  // namespace ocr
