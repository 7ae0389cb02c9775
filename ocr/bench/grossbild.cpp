// mw-ocr-grossbild VORLAGE ZIEL BREITE HOEHE: writes VORLAGE scaled to BREITE x HOEHE as ZIEL, in
// the format its extension names (jpg, png with an alpha channel, tif, bmp, pnm, webp, jp2, heic,
// pdf: one page holding the picture as JPEG), for the benchmark's large inputs.
#include <leptonica/allheaders.h>
#include <libheif/heif.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Copies the pixels into an interleaved RGB image and encodes that as HEVC. It expects 32-bit
// pixels, which main provides. fehler drops to 0 only after encoding and writing have both
// succeeded, so a failure before that falls through to the shared release.
int heicSchreiben(Pix* pix, const char* ziel) {
  const int breite = pixGetWidth(pix), hoehe = pixGetHeight(pix);
  heif_context* ctx = heif_context_alloc();
  heif_encoder* kodierer = nullptr;
  heif_image* bild = nullptr;
  int fehler = 1;
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &kodierer).code == heif_error_Ok &&
      heif_image_create(breite, hoehe, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &bild).code ==
          heif_error_Ok &&
      heif_image_add_plane(bild, heif_channel_interleaved, breite, hoehe, 8).code == heif_error_Ok) {
    heif_encoder_set_lossy_quality(kodierer, 50);
    int schritt = 0;
    uint8_t* ebene = heif_image_get_plane(bild, heif_channel_interleaved, &schritt);
    for (int y = 0; y < hoehe; ++y) {
      // Leptonica counts a row in 32-bit words, libheif in bytes and possibly with padding beyond
      // 3 * breite, so each side steps by its own row length.
      const l_uint32* z = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
      uint8_t* q = ebene + static_cast<size_t>(y) * schritt;
      for (int x = 0; x < breite; ++x) {
        // Red is the top byte of the pixel word; shifting the value instead of reading its bytes
        // works on either byte order.
        q[3 * x] = static_cast<uint8_t>(z[x] >> 24);
        q[3 * x + 1] = static_cast<uint8_t>(z[x] >> 16);
        q[3 * x + 2] = static_cast<uint8_t>(z[x] >> 8);
      }
    }
    if (heif_context_encode_image(ctx, bild, kodierer, nullptr, nullptr).code == heif_error_Ok &&
        heif_context_write_to_file(ctx, ziel).code == heif_error_Ok)
      fehler = 0;
  }
  // Either may still be null when an earlier step of the chain failed.
  if (bild) heif_image_release(bild);
  if (kodierer) heif_encoder_release(kodierer);
  heif_context_free(ctx);
  return fehler;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "Aufruf: mw-ocr-grossbild <vorlage> <ziel> <breite> <hoehe>\n");
    return 2;
  }
  setMsgSeverity(L_SEVERITY_NONE);
  const std::string ziel = argv[2];
  const int breite = std::atoi(argv[3]), hoehe = std::atoi(argv[4]);
  Pix* vorlage = pixRead(argv[1]);
  if (!vorlage) return 1;
  Pix* farbig = pixConvertTo32(vorlage);
  Pix* gross = pixScaleToSize(farbig, breite, hoehe);
  if (!gross) return 1;
  // Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole name is compared. The
  // comparison is case-sensitive, and an ending not listed below leaves the format at PNG.
  const std::string endung = ziel.substr(ziel.rfind('.') + 1);
  int format = IFF_PNG;
  if (endung == "jpg") format = IFF_JFIF_JPEG;
  if (endung == "tif") format = IFF_TIFF_ZIP;
  if (endung == "bmp") format = IFF_BMP;
  if (endung == "pnm") format = IFF_PNM;
  if (endung == "webp") format = IFF_WEBP;
  if (endung == "jp2") format = IFF_JP2;
  if (endung == "png") {
    // Opaque alpha: the reader must still lay the picture on white.
    pixSetSpp(gross, 4);
    pixSetComponentArbitrary(gross, L_ALPHA_CHANNEL, 255);
  }
  // The heic and pdf branches ignore format; each of the three writers returns 0 on success. At
  // 300 pixels per inch a picture 3000 pixels wide gives a page 10 inches wide.
  int fehler = endung == "heic" ? heicSchreiben(gross, ziel.c_str())
               : endung == "pdf"  ? pixConvertToPdf(gross, L_JPEG_ENCODE, 75, ziel.c_str(), 0, 0, 300, nullptr,
                                                    nullptr, 0)
                                  : pixWrite(ziel.c_str(), gross, format);
  pixDestroy(&gross);
  pixDestroy(&farbig);
  pixDestroy(&vorlage);
  return fehler ? 1 : 0;
}
