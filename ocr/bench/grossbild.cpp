// mw-ocr-grossbild VORLAGE ZIEL BREITE HOEHE: writes VORLAGE scaled to BREITE x HOEHE as ZIEL, in
// the format its extension names (jpg, png with an alpha channel, tif, bmp, pnm, webp, jp2), for
// the benchmark's large inputs.
#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
  const std::string endung = ziel.substr(ziel.rfind('.') + 1);
  int format = IFF_PNG;
  if (endung == "jpg") format = IFF_JFIF_JPEG;
  if (endung == "tif") format = IFF_TIFF_ZIP;
  if (endung == "bmp") format = IFF_BMP;
  if (endung == "pnm") format = IFF_PNM;
  if (endung == "webp") format = IFF_WEBP;
  if (endung == "jp2") format = IFF_JP2;
  if (format == IFF_PNG) {
    // Opaque alpha: the reader must still lay the picture on white.
    pixSetSpp(gross, 4);
    pixSetComponentArbitrary(gross, L_ALPHA_CHANNEL, 255);
  }
  int fehler = pixWrite(ziel.c_str(), gross, format);
  pixDestroy(&gross);
  pixDestroy(&farbig);
  pixDestroy(&vorlage);
  return fehler ? 1 : 0;
}
