#include "speicher.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace ocr {
namespace {

constexpr std::string_view kGrosseSeiten = "glibc.malloc.hugetlb";

}  // namespace

std::optional<std::string> mitGrossenSeiten(const char* tunables) {
  const std::string_view alt = tunables ? tunables : "";
  // name=value pairs, separated by colons.
  for (size_t anfang = 0; anfang <= alt.size();) {
    size_t ende = alt.find(':', anfang);
    if (ende == std::string_view::npos) ende = alt.size();
    const std::string_view eintrag = alt.substr(anfang, ende - anfang);
    if (eintrag.substr(0, eintrag.find('=')) == kGrosseSeiten) return std::nullopt;
    anfang = ende + 1;
  }
  return std::string(alt) + (alt.empty() ? "" : ":") + std::string(kGrosseSeiten) + "=1";
}

void grosseSeitenAnfordern(char** argv) {
  const std::optional<std::string> neu = mitGrossenSeiten(std::getenv("GLIBC_TUNABLES"));
  if (!neu || ::setenv("GLIBC_TUNABLES", neu->c_str(), 1) != 0) return;
  // The new start finds the tunable set and goes on; without /proc this one goes on.
  ::execv("/proc/self/exe", argv);
}

}  // namespace ocr
