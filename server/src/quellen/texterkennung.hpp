#pragma once
// Text recognition of one photographed or scanned page by the program
// mw-ocr, started as a child process: where it is found, and the call that
// turns its output or failure into the text or one German sentence.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

// MW_OCR when set (whatever it names), else mw-ocr beside the running
// program when something exists there, else nothing.
std::optional<std::filesystem::path> ocr_programm();

struct Erkennung {
  std::string text;
  double sicherheit = 0.0;
};
// The recognised text, or a German sentence for the page's error.
using ErkennungsErgebnis = std::variant<Erkennung, std::string>;

// A recognizer inside the process that replaces the child process (input
// path, preview path). Nothing in the program sets one; tests may.
using Texterkenner =
    std::function<ErkennungsErgebnis(const std::filesystem::path&, const std::filesystem::path&)>;
void texterkenner_setzen(Texterkenner t);  // an empty function clears the slot
bool texterkenner_gesetzt();

// How long mw-ocr may run, and how much it may print on either stream.
inline constexpr std::chrono::milliseconds OCR_FRIST = std::chrono::minutes(10);
inline constexpr std::size_t OCR_GRENZE = 16 * 1024 * 1024;

inline constexpr const char* OCR_ZU_LANGE =
    "Texterkennung fehlgeschlagen: Die Erkennung hat zu lange gedauert (mehr als 10 Minuten).";

// Runs mw-ocr on `eingabe`, which writes its preview JPEG to `vorschau`.
// Blocks until the child has ended (or was killed at `frist` or at the
// output cap) and has been reaped.
ErkennungsErgebnis texterkennung(const std::filesystem::path& eingabe,
                                 const std::filesystem::path& vorschau,
                                 std::chrono::milliseconds frist = OCR_FRIST);
