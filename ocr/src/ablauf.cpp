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
#include "foto.hpp"
#include "fehler.hpp"
#include "pdf.hpp"
#include "vorschau.hpp"
#include "zeichen.hpp"

namespace ocr {
namespace {

// What a child reading one PDF page hands back, at the start of the shared mapping; the text and
// the picture's rows follow it.
struct SeitenKopf {
  uint64_t textLaenge;
  int32_t hatText, reicht, breite, hoehe, dpi;
};
constexpr size_t kTextPlatz = size_t{64} << 20;
constexpr size_t kBildPlatz = size_t{kPdfKante} * kPdfKante * 4;
constexpr size_t kSeitenPlatz = sizeof(SeitenKopf) + kTextPlatz + kBildPlatz;

// In the child: the text layer, and the picture when it will be used (for the preview or for
// recognition).
void seiteLesen(const poppler::page& seite, bool vorschauSeite, unsigned char* platz) {
  SeitenKopf k{};
  std::optional<std::string> schicht = textebene(seite);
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
      for (int y = 0; y < k.hoehe; ++y)
        std::memcpy(ziel + static_cast<size_t>(y) * k.breite * 4,
                    pixGetData(bild.pix.get()) + static_cast<size_t>(y) * pixGetWpl(bild.pix.get()),
                    static_cast<size_t>(k.breite) * 4);
    }
  }
  std::memcpy(platz, &k, sizeof k);
}

// In the parent, after the child ended in time.
struct SeitenInhalt {
  std::optional<std::string> schicht;
  bool reicht = false;
  Darstellung bild;
};

SeitenInhalt seiteUebernehmen(const unsigned char* platz) {
  SeitenKopf k;
  std::memcpy(&k, platz, sizeof k);
  SeitenInhalt s;
  if (k.hatText && k.textLaenge <= kTextPlatz) {
    s.schicht.emplace(reinterpret_cast<const char*>(platz + sizeof k), k.textLaenge);
    s.reicht = k.reicht != 0;
  }
  const bool bildPasst = k.breite > 0 && k.hoehe > 0 &&
                         static_cast<size_t>(k.breite) * static_cast<size_t>(k.hoehe) * 4 <= kBildPlatz;
  if (bildPasst) {
    PixPtr pix(pixCreateNoInit(k.breite, k.hoehe, 32));
    if (pix) {
      pixSetSpp(pix.get(), 3);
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
  if (ende == wert || *ende != '\0' || !std::isfinite(sekunden) || sekunden <= 0 || sekunden > 3600) return f;
  f.seite = std::chrono::milliseconds(static_cast<long long>(std::ceil(sekunden * 1000)));
  f.dokument = f.seite * 8;
  return f;
}

namespace {
// Below this confidence a photo's first reading is doubted.
constexpr double kZweifel = 0.93;
// A reading with fewer letters than this is doubted whatever its confidence.
constexpr size_t kKaumText = 20;
// The second reading of a doubted photo gets at least this many seconds.
constexpr double kMindestFrist = 1.0;
// After a first reading that found next to nothing, the second gets this many seconds per megapixel:
// that reading took little time, and says nothing about how long the page's text takes to read.
constexpr double kFristJeMegapixel = 1.0;

// A first reading with fewer letters than this share of the letter-like marks in the text blocks
// found on the picture has missed text (a column in shadow, a block drowned in noise).
constexpr double kVerpasst = 0.75;

size_t buchstabenVon(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if (std::isalpha(c) || c == 0xC3) ++n;  // 0xC3 leads the umlauts and ß in UTF-8
  return n;
}

// A slight gaussian smoothing: it evens out sensor noise that local thresholds would turn into
// specks, and keeps strokes of small type.
PixPtr weichgezeichnet(Pix* grau) {
  L_KERNEL* kern = makeGaussianKernel(2, 2, 0.7f, 1.0f);
  if (!kern) return nullptr;
  PixPtr aus(pixConvolve(grau, kern, 8, 1));
  kernelDestroy(&kern);
  return aus;
}

// How much a reading is worth: its letters, weighted by the square of its confidence. Noise read
// as text brings few letters at low confidence; a reading that misses half the page brings half.
double wert(const Erkennung& e) {
  return static_cast<double>(buchstabenVon(e.text)) * e.sicherheit * e.sicherheit;
}
}  // namespace

std::vector<Bereich> offeneBloecke(const std::vector<Bereich>& bloecke, const std::vector<Bereich>& zeilen) {
  // A "line" far taller than the others is the engine's reading of a picture or of noise, which
  // it may report with the whole page as its place; it shows no text read.
  std::vector<int> hoehen;
  for (const Bereich& z : zeilen) hoehen.push_back(z.h);
  std::nth_element(hoehen.begin(), hoehen.begin() + static_cast<std::ptrdiff_t>(hoehen.size() / 2), hoehen.end());
  const int hoechstens = hoehen.empty() ? 0 : 2 * hoehen[hoehen.size() / 2];
  std::vector<Bereich> offen;
  for (const Bereich& b : bloecke) {
    int64_t gedeckt = 0;
    for (const Bereich& z : zeilen) {
      if (z.h > hoechstens) continue;
      const int64_t w = std::min(b.x + b.w, z.x + z.w) - std::max(b.x, z.x);
      const int64_t h = std::min(b.y + b.h, z.y + z.h) - std::max(b.y, z.y);
      if (w > 0 && h > 0) gedeckt += w * h;
    }
    if (4 * gedeckt < int64_t{b.w} * b.h) offen.push_back(b);
  }
  return offen;
}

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
  const auto beginn = std::chrono::steady_clock::now();
  // A picture that looks like a scan is read as it is.
  Erkennung erkannt = v.pix ? erkenner.erkennen(v.pix.get(), v.dpi) : erkenner.erkennen(bild.get(), dpi);
  const double dauer = std::chrono::duration<double>(std::chrono::steady_clock::now() - beginn).count();
  // Only the grey picture is kept for a second preparation; the colours are no longer needed.
  if (pixGetDepth(bild.get()) == 32) bild.reset(pixConvertRGBToLuminance(bild.get()));
  // Text the first reading passed over: the blocks of text found on the picture are read one by
  // one, in reading order, and that reading kept when it is worth more.
  if (v.pix) {
    int zeichen = 0;
    const std::vector<Bereich> bloecke = textbloecke(v.pix.get(), &zeichen);
    if (!bloecke.empty() && static_cast<double>(buchstabenVon(erkannt.text)) < kVerpasst * zeichen) {
      PixPtr weich = weichgezeichnet(v.pix.get());
      if (weich) {
        v.pix.reset();
        const double frist = std::max(kMindestFrist, dauer);
        // Marks on a patterned cloth or in noise look like letters to the count above. A confident
        // first reading has only missed text when a block it left untouched holds some: those
        // blocks alone are read first, and the whole picture block by block only when they do.
        // Next to no letters is no confident reading, whatever the engine says.
        bool verpasst = erkannt.sicherheit < kZweifel || buchstabenVon(erkannt.text) < kKaumText;
        if (!verpasst) {
          const std::vector<Bereich> offen = offeneBloecke(bloecke, erkannt.zeilen);
          if (!offen.empty()) {
            Erkennung probe = erkenner.bloeckeErkennen(weich.get(), v.dpi, offen, frist);
            verpasst = wert(probe) >= static_cast<double>(kKaumText);
          }
        }
        if (verpasst) {
          Erkennung bloeckeweise = erkenner.bloeckeErkennen(weich.get(), v.dpi, bloecke, frist);
          if (wert(bloeckeweise) > wert(erkannt)) erkannt = std::move(bloeckeweise);
        }
      }
    }
  }
  v.pix.reset();
  // An empty or nearly empty reading says nothing by its confidence (a lone space is read with
  // certainty): it is doubted as well.
  const bool kaumText = buchstabenVon(erkannt.text) < kKaumText;
  if ((erkannt.sicherheit >= kZweifel && !kaumText) || !bild) return erkannt;
  // Read with doubt: the thorough preparation is tried once, given about as long as the first
  // reading took, and the better reading is kept.
  Vorbereitet g = fuerErkennung(bild.get(), dpi, true);
  bild.reset();
  if (!g.pix) return erkannt;
  // With next to nothing read first there is nothing to lose but time: the reading gets as long as
  // a page of this size may take, noise and all.
  const double megapixel = static_cast<double>(pixGetWidth(g.pix.get())) * pixGetHeight(g.pix.get()) / 1e6;
  const double frist = std::max({kMindestFrist, dauer, kaumText ? kFristJeMegapixel * megapixel : 0.0});
  Erkennung zweite = erkenner.erkennenBinnen(g.pix.get(), g.dpi, frist);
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
    std::unique_ptr<poppler::page> seite = doc.seite(i);
    if (!seite) throw Fehlschlag(kPdfOeffnen);
    seiteLesen(*seite, i == 0, platz.daten());
  });
  const auto dokumentEnde = std::chrono::steady_clock::now() + fristen.dokument;
  for (int i = 0; i < lesen; ++i) {
    // A page without a size has no picture and, read at a made-up size, no trustworthy text.
    if (!doc.seite(i) || doc.medienboxLeer(i)) continue;
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(dokumentEnde -
                                                                            std::chrono::steady_clock::now());
    std::memset(platz.daten(), 0, sizeof(SeitenKopf));
    const Ausgang ausgang = rest.count() <= 0 ? Ausgang::zuLange : helfer.auftrag(i, std::min(rest, fristen.seite));
    if (ausgang != Ausgang::fertig) {
      // The reader learns which page is missing from the text itself.
      e.texte.push_back("Seite " + std::to_string(i + 1) + " ließ sich nicht lesen und wurde übersprungen.");
      e.sicherheiten.push_back(0.0);
      continue;
    }
    SeitenInhalt inhalt = seiteUebernehmen(platz.daten());
    if (i == 0 && inhalt.bild.pix) vorschauSpeichern(verkleinert(inhalt.bild.pix.get()).get(), vorschau);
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
  return ergebnisJson(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ocr
