// Preparing a photographed page for recognition.
//
// A phone photo of a page is tilted, seen at a slant, lit unevenly, a little blurred and noisy.
// Recognition reads such a picture badly, so it gets a prepared copy: the page, when its border
// is clearly found against its surrounding, cut out and seen straight on; uneven light evened out
// to a white background; the text lines turned level. A picture that is already a clean,
// straight page (a scan, a rendered PDF page) is left as it is. The preview is never prepared.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "pix.hpp"

namespace ocr {

struct Punkt {
  double x = 0;
  double y = 0;
};

// The page's corners in the picture: top left, top right, bottom right, bottom left.
using Viereck = std::array<Punkt, 4>;

// The area a quadrilateral encloses, its corners in order around it.
double flaeche(const Viereck& v);

// The thorough preparation scales the text up by at most this factor, and its picture stays below
// this many pixels whatever the scaling asks for: the layout analysis takes time by its size.
inline constexpr double kGruendlichFaktor = 3.0;
inline constexpr double kGruendlichPixel = 16e6;

struct Vorbereitet {
  PixPtr pix;  // 8-bit grey; null when the picture is best recognised as it is
  int dpi = 0;
  // A page found only by its faint outline on a light surround and seen nearly straight on: left in
  // the picture (see `seiteFinden`), but there to be mapped alone where the picture reads badly.
  std::optional<Viereck> blasseSeite;
  // The largest tilt, in degrees, that the photo's lines had before they were levelled (by the
  // page's border, a turn, or line by line); by the usual preparation only.
  double schraege = 0;
};

// The prepared picture of `bild` (8-bit grey or 32-bit RGB, as `bildLaden` gives it). The usual
// preparation keeps the grey levels; the thorough one, for photos the usual one reads badly
// (noise, dim light, small type, no page border), also scales the text to the size recognition
// reads best, removes noise with a median and binarises locally (Sauvola) before the tilt is
// measured from the text lines. With `seite`, that page is cut out and seen straight on, and no
// other is looked for.
Vorbereitet fuerErkennung(Pix* bild, int dpi, bool gruendlich = false, const Viereck* seite = nullptr);

// The resolution at which the letters of a prepared (light-evened) picture have the size of a book's
// body text: its marks' middle height is about a fifteenth of an inch, as in type of 10 to 12 points.
// 0 when too few marks are found to tell, or the resolution is beyond belief.
int dpiAusSchrift(Pix* grau);

// The blocks of text on a prepared (light-evened, level) picture, in reading order (`lesefolge`):
// columns from left to right, what spans them where it stands. Patterned or noisy areas (a cloth around
// the page, a deep shadow) form no blocks. `zeichen`, when given, gets the number of letter-like
// marks inside the blocks.
std::vector<Bereich> textbloecke(Pix* grau, int* zeichen = nullptr);

// The page border: a bright, four-cornered area set off from its surrounding (a darker one, or a
// light one by a faint outline, when the page is seen in strong perspective) that lies wholly
// inside the picture; nothing when there is no such area. A page found by its faint outline but
// seen nearly straight on is not taken; `blass`, when given, gets it.
std::optional<Viereck> seiteFinden(Pix* grau, std::optional<Viereck>* blass = nullptr);

// `grau` with the quadrilateral mapped onto an upright rectangle (its mean side lengths).
PixPtr entzerrt(Pix* grau, const Viereck& ecken);

// Light evened out: the background becomes uniformly white, text keeps its contrast. A veil of
// light over part of the page (a flash's spot, a reflection), which lifts the ink to pale grey,
// is taken off first.
// `gleichmaessig`, when given, tells whether the light was even already.
PixPtr lichtAusgleichen(Pix* grau, bool* gleichmaessig = nullptr);

// The grey level below which the ink of a light-evened picture lies: 160 where the print is dark;
// as the picture's darkest grey (its darkest half per cent) grows lighter from 120 to 160 (a faint
// print), it moves to halfway between that grey and the paper, and stays there beyond.
int tintenSchwelle(Pix* grau);

// The angle in degrees (at most 20 either way) by which the text lines of a light-evened picture
// must be turned to lie level; 0 when no text lines are found or the measurement's confidence (the
// best angle's score over the worst) is below `mindestSicherheit`.
double schraegeFinden(Pix* grau, double mindestSicherheit = 2.5);

}  // namespace ocr
