#include "quellen/texterkennung.hpp"

#include <cstdlib>

std::optional<std::filesystem::path> ocr_programm() {
  if (const char* pfad = std::getenv("MW_OCR")) return std::filesystem::path(pfad);
  std::error_code f;
  auto selbst = std::filesystem::read_symlink("/proc/self/exe", f);
  if (f || !selbst.has_parent_path()) return std::nullopt;
  auto kandidat = selbst.parent_path() / "mw-ocr";
  if (std::filesystem::exists(kandidat, f)) return kandidat;
  return std::nullopt;
}
