// Sensor noise. A dim photo holds the same sensor noise as a bright one, but evening out its light
// multiplies the noise with the paper's brightness: the paper of a prepared dim page is a grain of
// grey specks, which local thresholds make into dots around and inside the letters. Such a grainy
// picture is read with local thresholds after a slight smoothing.
#pragma once

#include "pix.hpp"

namespace ocr {

// The noise of an 8-bit grey picture: the median distance of a pixel from the median of its 3x3
// neighbourhood, over a sample of the picture's rows, in grey levels (to a fraction of a level).
// On a prepared picture whose paper is evened to white it stays far below one level.
double rauschenSchaetzen(Pix* grau);

// Whether a prepared picture's paper is grainy: its noise above a grey level.
bool koernig(Pix* grau);

// A slight gaussian smoothing: it evens out sensor noise that local thresholds would turn into
// specks, and keeps strokes of small type.
PixPtr weichgezeichnet(Pix* grau);

}  // namespace ocr
