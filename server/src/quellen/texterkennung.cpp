/*
 * Recognises a page either through a function set inside the process or by running mw-ocr and
 * reading the JSON it prints. Failures to find, start or finish the program come back as a
 * sentence in the result, which the caller stores as the page's error.
 */
#include "quellen/texterkennung.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "basis/jsontext.hpp"
#include "basis/protokoll.hpp"
#include "basis/prozess.hpp"
#include "basis/text.hpp"

namespace {
std::mutex erkenner_sperre;
// Empty means the child process is used. Access it only under erkenner_sperre.
Texterkenner erkenner;
}  // namespace

std::optional<std::filesystem::path> ocr_programm() {
  if (const char* pfad = std::getenv("MW_OCR")) return std::filesystem::path(pfad);
  std::error_code f;
  // Linux only: the link names the running program. With the error code, a failed read gives
  // nothing instead of throwing.
  auto selbst = std::filesystem::read_symlink("/proc/self/exe", f);
  if (f || !selbst.has_parent_path()) return std::nullopt;
  auto kandidat = selbst.parent_path() / "mw-ocr";
  if (std::filesystem::exists(kandidat, f)) return kandidat;
  return std::nullopt;
}

void texterkenner_setzen(Texterkenner t) {
  std::lock_guard l(erkenner_sperre);
  erkenner = std::move(t);
}

bool texterkenner_gesetzt() {
  std::lock_guard l(erkenner_sperre);
  return static_cast<bool>(erkenner);
}

ErkennungsErgebnis texterkennung(const std::filesystem::path& eingabe,
                                 const std::filesystem::path& vorschau,
                                 std::chrono::milliseconds frist) {
  Texterkenner eigener;
  {
    // Copied under the lock and called after it, so a long recognition never blocks setting or
    // querying the slot.
    std::lock_guard l(erkenner_sperre);
    eigener = erkenner;
  }
  if (eigener) return eigener(eingabe, vorschau);

  auto programm = ocr_programm();
  if (!programm) return std::string("Die Texterkennung ist auf diesem Gerät noch nicht verfügbar.");
  std::string pfad = programm->string();
  // A bare name would be looked up in PATH; the setting names a file.
  if (pfad.find('/') == std::string::npos) pfad = "./" + pfad;

  auto e = prozess::starten({pfad, eingabe.string(), vorschau.string()},
                            {.warten = true, .mitlesen = true, .frist = frist, .obergrenze = OCR_GRENZE});
  if (!e.gestartet) {
    protokoll::warnung("Texterkennung: " + std::generic_category().message(e.startfehler));
    return std::string("Die Texterkennung startet nicht. Bitte Quarzmolch neu öffnen.");
  }
  // Both limits are tested before the exit code, so a child killed for one of them is reported
  // with that cause and not as a general failure.
  if (e.zu_gross) return std::string("Texterkennung lieferte nichts Lesbares.");
  if (e.zu_lange) return std::string(OCR_ZU_LANGE);
  if (e.code != 0) return "Texterkennung fehlgeschlagen: " + text::trim(e.fehlerausgabe);

  auto wert = jsontext::lesen(e.ausgabe);
  if (!wert) return std::string("Texterkennung lieferte nichts Lesbares.");
  Erkennung r;
  // Missing or wrongly typed fields keep empty text and confidence 0.0; the caller then rejects
  // the page for having too little text.
  if (wert->is_object()) {
    auto t = wert->find("text");
    if (t != wert->end() && t->is_string()) r.text = t->get<std::string>();
    auto s = wert->find("sicherheit");
    if (s != wert->end() && s->is_number()) r.sicherheit = s->get<double>();
  }
  return r;
}
