#include "bild.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libheif/heif.h>

#include <cerrno>
#include <algorithm>
#include <memory>
#include <new>

#include "bmp.hpp"
#include "exif.hpp"
#include "fehler.hpp"
#include "groesse.hpp"
#include "jpeg.hpp"
#include "png.hpp"
#include "tiff.hpp"
#include "verkleinern.hpp"

namespace ocr {
namespace {

const uint8_t* bytesVon(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

void pruefeGroesse(int64_t breite, int64_t hoehe, int64_t grenze) {
  if (breite <= 0 || hoehe <= 0 || breite * hoehe > grenze) throw Fehlschlag(kBildLesen);
}

int dpiAus(Pix* pix) {
  const int dpi = pixGetXRes(pix);
  return dpiPlausibel(dpi) ? dpi : 300;
}

bool istHeif(std::string_view bytes) {
  if (bytes.size() < 12) return false;
  heif_filetype_result r = heif_check_filetype(bytesVon(bytes), static_cast<int>(bytes.size()));
  return r == heif_filetype_yes_supported || r == heif_filetype_yes_unsupported;
}

struct HeifKontext {
  void operator()(heif_context* k) const { heif_context_free(k); }
};
struct HeifHandle {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifBild {
  void operator()(heif_image* b) const { heif_image_release(b); }
};
struct HeifOptionen {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// libheif applies the container's rotation and mirroring itself, so no EXIF step follows.
PixPtr heifLaden(std::string_view bytes) {
  std::unique_ptr<heif_context, HeifKontext> ctx(heif_context_alloc());
  if (!ctx) throw Fehlschlag(kBildLesen);
  if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code !=
      heif_error_Ok)
    throw Fehlschlag(kBildLesen);
  heif_image_handle* roh = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &roh).code != heif_error_Ok) throw Fehlschlag(kBildLesen);
  std::unique_ptr<heif_image_handle, HeifHandle> handle(roh);
  // libheif decodes the whole picture (and its colour planes) at once.
  pruefeGroesse(heif_image_handle_get_width(roh), heif_image_handle_get_height(roh), kMaxVollbild);

  bool alpha = heif_image_handle_has_alpha_channel(roh) != 0;
  std::unique_ptr<heif_decoding_options, HeifOptionen> opt(heif_decoding_options_alloc());
  opt->ignore_transformations = 0;
  opt->convert_hdr_to_8bit = 1;
  heif_image* bildRoh = nullptr;
  if (heif_decode_image(roh, &bildRoh, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, opt.get())
          .code != heif_error_Ok)
    throw Fehlschlag(kBildLesen);
  std::unique_ptr<heif_image, HeifBild> bild(bildRoh);

  int breite = heif_image_get_width(bildRoh, heif_channel_interleaved);
  int hoehe = heif_image_get_height(bildRoh, heif_channel_interleaved);
  int zeilenLaenge = 0;
  const uint8_t* daten = heif_image_get_plane_readonly(bildRoh, heif_channel_interleaved, &zeilenLaenge);
  if (!daten || breite <= 0 || hoehe <= 0) throw Fehlschlag(kBildLesen);
  // Straight from the decoded plane to the working size: no second full-size copy.
  Groesse g = std::max(breite, hoehe) > kArbeitsKante ? zielGroesse(breite, hoehe, kArbeitsKante)
                                                      : Groesse{breite, hoehe};
  try {
    Verkleinerer v(breite, hoehe, g.breite, g.hoehe, 3);
    for (int y = 0; y < hoehe; ++y) {
      const uint8_t* q = daten + static_cast<size_t>(y) * zeilenLaenge;
      if (alpha) {
        v.zeileMitAlpha(q);
      } else {
        v.zeile(q);
      }
    }
    PixPtr pix = v.fertig();
    if (!pix) throw Fehlschlag(kBildLesen);
    return pix;
  } catch (const std::bad_alloc&) {
    throw Fehlschlag(kBildLesen);
  }
}

// 1, 2, 4 or 8: the largest reduction that keeps the longer side at least kArbeitsKante.
int reduktion(int breite, int hoehe) {
  int laenger = std::max(breite, hoehe);
  int teiler = 1;
  while (teiler < 8 && laenger >= kArbeitsKante * teiler * 2) teiler *= 2;
  return teiler;
}

// The decoded picture turned as its file's orientation says, keeping its resolution.
PixPtr aufrecht(PixPtr pix, int orientierung) {
  if (orientierung == 1) return pix;
  PixPtr gedreht = aufrichten(pix.get(), orientierung);
  if (!gedreht) throw Fehlschlag(kBildLesen);
  pixCopyResolution(gedreht.get(), pix.get());
  return gedreht;
}

PixPtr jpegAufrecht(std::string_view bytes) {
  return aufrecht(jpegLaden(bytes, kArbeitsKante), exifOrientierung(bytes));
}

// The other formats the image library reads, each decoded whole.
PixPtr leptonicaLaden(std::string_view bytes) {
  l_int32 format = 0, breite = 0, hoehe = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(bytesVon(bytes), bytes.size(), &format, &breite, &hoehe, &bps, &spp, &cmap) != 0)
    throw Fehlschlag(kBildLesen);
  pruefeGroesse(breite, hoehe, kMaxPixel);
  if (format == IFF_JFIF_JPEG) return jpegAufrecht(bytes);
  if (format == IFF_JP2) {
    // JPEG 2000 decodes at a reduced resolution level directly: 1/2, 1/4 or 1/8 while the
    // longer side stays at least kArbeitsKante.
    const int teiler = reduktion(breite, hoehe);
    pruefeGroesse(breite / teiler, hoehe / teiler, kMaxVollbild);
    PixPtr pix(pixReadMemJp2k(bytesVon(bytes), bytes.size(), teiler, nullptr, 0, 0));
    if (!pix && int64_t{breite} * hoehe <= kMaxVollbild)
      pix.reset(pixReadMemJp2k(bytesVon(bytes), bytes.size(), 1, nullptr, 0, 0));
    if (!pix) throw Fehlschlag(kBildLesen);
    return pix;
  }
  pruefeGroesse(breite, hoehe, kMaxVollbild);
  PixPtr pix(pixReadMem(bytesVon(bytes), bytes.size()));
  if (!pix) throw Fehlschlag(kBildLesen);
  return pix;
}

// 8-bit grey or 32-bit RGB, transparency laid on white. Grey stays grey: the recogniser works
// on grey anyway, and from a colour image it would first pick a channel to threshold on.
PixPtr normalisiert(PixPtr pix) {
  if (pixGetColormap(pix.get())) {
    PixPtr ohne(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
    if (!ohne) throw Fehlschlag(kBildLesen);
    pix = std::move(ohne);
  }
  const int tiefe = pixGetDepth(pix.get());
  if (tiefe == 32 && pixGetSpp(pix.get()) == 4) {
    PixPtr weiss(pixAlphaBlendUniform(pix.get(), 0xffffff00));
    if (!weiss) throw Fehlschlag(kBildLesen);
    pixSetSpp(weiss.get(), 3);
    return weiss;
  }
  if (tiefe == 32) {
    pixSetSpp(pix.get(), 3);
    return pix;
  }
  if (tiefe == 8) return pix;
  PixPtr grau(pixConvertTo8(pix.get(), 0));
  if (!grau) throw Fehlschlag(kBildLesen);
  return grau;
}

}  // namespace

std::optional<std::string> dateiLesen(const std::string& pfad) {
  // Non-blocking so that a FIFO cannot hang the run; only regular files are read.
  int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> inhalt;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string daten;
    daten.reserve(static_cast<size_t>(st.st_size));
    char puffer[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd, puffer, sizeof puffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) { inhalt = std::move(daten); break; }
      daten.append(puffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return inhalt;
}

PixPtr skaliertAuf(Pix* pix, int breite, int hoehe) {
  // Without the unsharp mask Leptonica adds by default: on a quick photo it cost a tenth of the
  // whole run, and the preview reads as well without it.
  const float sx = static_cast<float>(breite) / static_cast<float>(pixGetWidth(pix));
  const float sy = static_cast<float>(hoehe) / static_cast<float>(pixGetHeight(pix));
  PixPtr neu(pixScaleGeneral(pix, sx, sy, 0.0f, 0));
  if (neu && (pixGetWidth(neu.get()) != breite || pixGetHeight(neu.get()) != hoehe))
    neu.reset(pixResizeToMatch(neu.get(), nullptr, breite, hoehe));
  return neu;
}

Bild bildLaden(std::string_view bytes) {
  PixPtr roh = istHeif(bytes)             ? heifLaden(bytes)
               : istPng(bytes)            ? aufrecht(pngLaden(bytes, kArbeitsKante), pngOrientierung(bytes))
               : istTiff(bytes)           ? tiffLaden(bytes, kArbeitsKante)
               : istBmpSonderform(bytes) ? bmpLaden(bytes)
                                         : leptonicaLaden(bytes);
  Bild bild;
  bild.dpi = dpiAus(roh.get());
  int breite = pixGetWidth(roh.get());
  int hoehe = pixGetHeight(roh.get());
  if (std::max(breite, hoehe) > kArbeitsKante) {
    // Palette, depth and transparency are resolved while scaling, without a full-size copy.
    Groesse g = zielGroesse(breite, hoehe, kArbeitsKante);
    bild.pix = normiertVerkleinert(roh.get(), g.breite, g.hoehe);
    if (!bild.pix) throw Fehlschlag(kBildLesen);
  } else {
    bild.pix = normalisiert(std::move(roh));
  }
  return bild;
}

bool dpiPlausibel(int dpi) { return dpi >= 70 && dpi <= 1200; }

}  // namespace ocr
