// Failures of mw-ocr and the one way they leave the program.
//
// Work code throws `Fehlschlag` with one of the German lines below; only `main` turns it into
// `fehler`, which writes the line to the real standard error and ends the process with status 1.
// `Ausgaben` points descriptors 1 and 2 at /dev/null for the whole run, so nothing the libraries
// print can reach the caller; the JSON and the failure line go to saved copies of the real ones.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ocr {

inline constexpr std::string_view kAufruf = "Aufruf: mw-ocr <eingabe> <vorschau.jpg>";
inline constexpr std::string_view kBildOeffnen = "Bild lässt sich nicht öffnen.";
inline constexpr std::string_view kBildLesen = "Bild lässt sich nicht lesen.";
inline constexpr std::string_view kPdfOeffnen = "PDF lässt sich nicht öffnen.";
inline constexpr std::string_view kSprachdaten =
    "Die Sprachdaten der Texterkennung fehlen (deu, eng). "
    "Bitte die Pakete tesseract-ocr-deu und tesseract-ocr-eng installieren.";

struct Fehlschlag : std::runtime_error {
  explicit Fehlschlag(std::string_view meldung) : std::runtime_error(std::string(meldung)) {}
};

// Redirects descriptors 1 and 2 to /dev/null and keeps the originals for `ausgeben` and `fehler`.
void ausgabenUmleiten();

// Writes the bytes to the real standard output (no line break added).
void ausgeben(std::string_view bytes);

// Writes the message and "\n" to the real standard error and exits with status 1.
[[noreturn]] void fehler(std::string_view meldung);

}  // namespace ocr
