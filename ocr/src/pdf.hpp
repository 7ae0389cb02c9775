// PDF documents through poppler: opening, page rendering and the text layer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pix.hpp"

class PDFDoc;

namespace poppler {
class document;
class page;
}  // namespace poppler

namespace ocr {

inline constexpr int kPdfKante = 2400;

class PdfDokument {
 public:
  // Throws `Fehlschlag(kPdfOeffnen)` when the file is no PDF or needs a password.
  explicit PdfDokument(const std::string& pfad);
  ~PdfDokument();
  int seitenZahl() const;
  // The page, or null when it cannot be fetched.
  std::unique_ptr<poppler::page> seite(int index) const;
  // True when the page's stored media box has no area. poppler itself shows such a page at a
  // default paper size; it has no size of its own and is not read.
  bool medienboxLeer(int index) const;

 private:
  std::unique_ptr<poppler::document> doc_;
  std::unique_ptr<PDFDoc> roh_;  // the same file in poppler's own model
};

struct Darstellung {
  PixPtr pix;  // 32-bit RGB, white paper, longer side exactly kPdfKante
  int dpi = 0;
};

// The page as shown (its /Rotate applied); no pix when the page has no usable size.
Darstellung pdfSeite(const poppler::page& seite);

// The page's text in reading order as UTF-8, without white space at its end; nothing when it
// has none.
std::optional<std::string> textebene(const poppler::page& seite);

}  // namespace ocr
