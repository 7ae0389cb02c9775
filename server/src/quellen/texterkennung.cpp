#include "quellen/texterkennung.hpp"

#include "basis/konfiguration.hpp"

std::optional<std::filesystem::path> ocr_programm() {
  // read at each lookup, so a changed MW_OCR counts at once
  if (auto pfad = konfiguration_lesen().ocr) return pfad;
  std::error_code f;
  auto selbst = std::filesystem::read_symlink("/proc/self/exe", f);
  if (f || !selbst.has_parent_path()) return std::nullopt;
  auto kandidat = selbst.parent_path() / "mw-ocr";
  if (std::filesystem::exists(kandidat, f)) return kandidat;
  return std::nullopt;
}
