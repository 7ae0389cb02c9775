// PDF documents through poppler: opening, page rendering and the text layer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pix.hpp"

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

 private:
  std::unique_ptr<poppler::document> doc_;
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
