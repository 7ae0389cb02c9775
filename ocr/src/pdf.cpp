#include "pdf.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
// poppler's own model, beside the C++ interface: it still knows the boxes as stored.
#include <PDFDoc.h>
#include <Page.h>
#include <XRef.h>

#include <cmath>
#include <utility>

#include "fehler.hpp"
#include "groesse.hpp"
#include "zeichen.hpp"

namespace ocr {
namespace {

void schweigen(const std::string&, void*) {}

}  // namespace

PdfDokument::PdfDokument(const std::string& pfad) {
  poppler::set_debug_error_function(&schweigen, nullptr);
  doc_.reset(poppler::document::load_from_file(pfad));
  // A document with a user password opens locked: without the password it has no readable page.
  if (!doc_ || doc_->is_locked()) throw Fehlschlag(kPdfOeffnen);
  roh_ = std::make_unique<PDFDoc>(std::make_unique<GooString>(pfad));
  if (!roh_->isOk()) roh_.reset();
}

PdfDokument::~PdfDokument() = default;

int PdfDokument::seitenZahl() const { return doc_->pages(); }

std::unique_ptr<poppler::page> PdfDokument::seite(int index) const {
  return std::unique_ptr<poppler::page>(doc_->create_page(index));
}

bool PdfDokument::medienboxLeer(int index) const {
  if (!roh_ || index < 0 || index >= roh_->getNumPages()) return false;
  Page* seite = roh_->getPage(index + 1);
  if (!seite) return false;
  // The box is inherited from the page tree when the page has none; a bounded walk up, as a
  // hostile file may link its nodes in a circle.
  Object knoten = roh_->getXRef()->fetch(seite->getRef());
  for (int tiefe = 0; tiefe < 64 && knoten.isDict(); ++tiefe) {
    Object box = knoten.dictLookup("MediaBox");
    if (box.isArray()) {
      if (box.arrayGetLength() != 4) return false;
      double w[4];
      for (int i = 0; i < 4; ++i) {
        Object zahl = box.arrayGet(i);
        if (!zahl.isNum()) return false;
        w[i] = zahl.getNum();
      }
      return w[0] == w[2] || w[1] == w[3];
    }
    knoten = knoten.dictLookup("Parent");
  }
  return false;
}

Darstellung pdfSeite(const poppler::page& seite) {
  poppler::rectf box = seite.page_rect(poppler::media_box);
  double breite = box.width();
  double hoehe = box.height();
  // The renderer applies the page's rotation; the target size must follow it.
  auto lage = seite.orientation();
  if (lage == poppler::page::landscape || lage == poppler::page::seascape) std::swap(breite, hoehe);
  Groesse g = zielGroesse(breite, hoehe, kPdfKante);
  if (g.breite <= 0) return {};
  double skala = kPdfKante / std::max(breite, hoehe);

  poppler::page_renderer renderer;
  renderer.set_paper_color(0xffffffff);
  renderer.set_image_format(poppler::image::format_argb32);
  renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  poppler::image bild = renderer.render_page(&seite, 72.0 * skala, 72.0 * skala, 0, 0, g.breite, g.hoehe);
  if (!bild.is_valid() || bild.width() != g.breite || bild.height() != g.hoehe ||
      bild.bytes_per_row() < 4 * g.breite)
    return {};

  PixPtr pix(pixCreate(g.breite, g.hoehe, 32));
  if (!pix) return {};
  pixSetSpp(pix.get(), 3);
  // poppler's argb32 pixels are 32-bit words 0xAARRGGBB (opaque here, the paper is white),
  // Leptonica's are 0xRRGGBBaa. (Its rgb24 format is packed 3-byte pixels in this version.)
  const char* daten = bild.const_data();
  for (int y = 0; y < g.hoehe; ++y) {
    auto* q = reinterpret_cast<const uint32_t*>(daten + static_cast<size_t>(y) * bild.bytes_per_row());
    l_uint32* z = pixGetData(pix.get()) + static_cast<size_t>(y) * pixGetWpl(pix.get());
    for (int x = 0; x < g.breite; ++x) z[x] = q[x] << 8 | 0xff;
  }
  return {std::move(pix), static_cast<int>(std::lround(72.0 * skala))};
}

std::optional<std::string> textebene(const poppler::page& seite) {
  poppler::byte_array utf8 = seite.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  // poppler ends every page's text with line breaks and a form feed as page separator; they are
  // not page content, and pages are joined by exactly one empty line.
  std::string_view roh(reinterpret_cast<const char*>(utf8.data()), utf8.size());
  std::string_view text = endeGetrimmt(roh);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace ocr
