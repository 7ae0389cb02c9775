// Scaling down while decoding: source rows go in one at a time and area averages come out, so a
// large picture never needs a second full-size copy (nor a first one, where the decoder delivers
// rows).
#pragma once

#include <cstdint>
#include <vector>

#include "pix.hpp"

namespace ocr {

class Verkleinerer {
 public:
  // `kanaele` 1 gives an 8-bit grey result, 3 a 32-bit RGB one; the target is at most the source
  // size. Throws std::bad_alloc when the result cannot be allocated.
  Verkleinerer(int breite, int hoehe, int zielBreite, int zielHoehe, int kanaele);

  // The next source row from the top: `breite` pixels of `kanaele` bytes.
  void zeile(const uint8_t* daten);
  // The same from 4-byte RGBA (kanaele 3) or 2-byte grey-alpha (kanaele 1) pixels, laid on white.
  void zeileMitAlpha(const uint8_t* daten);

  // The result once all rows went in.
  PixPtr fertig();

 private:
  void ausgeben();
  void uebernehmen(const uint8_t* daten);

  int breite_, hoehe_, zielBreite_, zielHoehe_, kanaele_;
  bool gleichGross_;  // the target is the source's size: rows are copied as they come
  int quellZeile_ = 0;
  int zielZeile_ = 0;
  int zeilenImBand_ = 0;
  std::vector<int> spalte_;           // target column of each source column
  std::vector<uint32_t> anzahl_;       // source columns per target column
  std::vector<uint32_t> summen_;       // per target pixel and channel, over the current band
  std::vector<uint8_t> puffer_;        // one row with alpha laid on white
  PixPtr ziel_;
};

// `pix` as 8-bit grey or 32-bit RGB (palette resolved, transparency laid on white) at exactly
// zielBreite x zielHoehe, in one pass without a full-size intermediate. Null on failure.
PixPtr normiertVerkleinert(Pix* pix, int zielBreite, int zielHoehe);

}  // namespace ocr
