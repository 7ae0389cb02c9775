#include "basis/datei.hpp"

#include <fstream>
#include <sstream>

namespace datei {

std::optional<std::string> lesen(const std::filesystem::path& pfad) {
  std::ifstream ein(pfad, std::ios::binary);
  if (!ein) return std::nullopt;
  std::ostringstream s;
  s << ein.rdbuf();
  if (ein.bad()) return std::nullopt;
  return std::move(s).str();
}

}  // namespace datei
