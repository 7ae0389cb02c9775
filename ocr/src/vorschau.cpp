/*
 * Scales a picture down for preview and stores it as a JPEG that appears under its final name only
 * once complete. The encoded bytes go into a fresh temporary file, which is given its mode, closed
 * and renamed; a failure at one of these steps removes it.
 */
#include "vorschau.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bild.hpp"
#include "groesse.hpp"

namespace ocr {
namespace {

bool allesSchreiben(int fd, const l_uint8* daten, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, daten, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    // A write may accept only part of the data, so the loop goes on behind that part.
    daten += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

PixPtr verkleinert(Pix* bild) {
  int breite = pixGetWidth(bild);
  int hoehe = pixGetHeight(bild);
  if (std::max(breite, hoehe) > kMaxKante) {
    Groesse g = zielGroesse(breite, hoehe, kMaxKante);
    if (PixPtr klein = skaliertAuf(bild, g.breite, g.hoehe)) return klein;
  }
  return PixPtr(pixClone(bild));
}

void vorschauSpeichern(Pix* bild, const std::string& pfad) {
  l_uint8* jpeg = nullptr;
  size_t groesse = 0;
  if (pixWriteMemJpeg(&jpeg, &groesse, bild, 85, 0) != 0 || !jpeg) return;
  std::unique_ptr<l_uint8, decltype(&lept_free)> halter(jpeg, &lept_free);

  std::vector<char> muster(pfad.begin(), pfad.end());
  const std::string endung = ".tmp-XXXXXX";
  muster.insert(muster.end(), endung.begin(), endung.end());
  muster.push_back('\0');
  int fd = ::mkstemp(muster.data());
  if (fd < 0) return;
  // mkstemp creates 0600; the preview gets the mode a plain new file would get.
  mode_t maske = ::umask(0);
  ::umask(maske);
  bool gut = allesSchreiben(fd, jpeg, groesse) && ::fchmod(fd, 0666 & ~maske) == 0;
  // Closed even after a failure, and a failing close counts too, since it may report a late write
  // error.
  gut = ::close(fd) == 0 && gut;
  if (!gut || std::rename(muster.data(), pfad.c_str()) != 0) ::unlink(muster.data());
}

}  // namespace ocr
