#include "fern/ankuendigung.hpp"

#include <unistd.h>

#include <fstream>

#include "basis/prozess.hpp"
#include "basis/text.hpp"

namespace fern {

namespace {

// Registers the service in the background, then checks every 5 s whether
// the program ($3) still lives. SIGTERM (switch-off) and the program's end
// both end the registration and collect it before the shell exits.
constexpr const char* SKRIPT =
    "avahi-publish-service -f -d local \"$1\" _quarzmolch._tcp \"$2\" pfad=/ >/dev/null 2>&1 & D=$!; "
    "trap 'kill $D 2>/dev/null; wait $D; exit 0' TERM; "
    "while kill -0 \"$3\" 2>/dev/null; do sleep 5; done; kill $D 2>/dev/null; wait $D";

// The value of PRETTY_HOSTNAME: an env-style line, optionally quoted.
std::string schoener_name(const std::filesystem::path& datei) {
  std::ifstream ein(datei);
  std::string zeile;
  while (std::getline(ein, zeile)) {
    std::string z = text::trim(zeile);
    if (z.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
    std::string w = z.substr(16);
    if (w.size() >= 2 && (w.front() == '"' || w.front() == '\'') && w.back() == w.front()) {
      w = w.substr(1, w.size() - 2);
      std::string ohne;
      for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i] == '\\' && i + 1 < w.size()) ++i;
        ohne += w[i];
      }
      w = ohne;
    }
    return text::trim(text::lossy(w));
  }
  return "";
}

}  // namespace

std::string rechnername(const std::filesystem::path& machine_info) {
  std::string name = schoener_name(machine_info);
  if (name.empty()) {
    char roh[256] = {};
    if (::gethostname(roh, sizeof roh - 1) == 0) name = text::trim(text::lossy(roh));
  }
  return name.empty() ? "Mac" : name;
}

std::string instanzname(std::string_view rechner) {
  std::string aus = "Quarzmolch auf " + std::string(rechner);
  std::erase(aus, '\'');
  return aus;
}

std::optional<pid_t> ankuendigen(std::uint16_t port) {
  auto e = prozess::starten({"/bin/sh", "-c", SKRIPT, "sh", instanzname(rechnername()), std::to_string(port),
                             std::to_string(::getpid())},
                            prozess::Optionen{.warten = false, .eigene_gruppe = true});
  if (!e.gestartet) return std::nullopt;
  return e.pid;
}

void ankuendigung_beenden(pid_t pid) { prozess::gruppe_beenden(pid); }

}  // namespace fern
