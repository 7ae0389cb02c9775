#include "basis/datei.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace datei {

std::optional<std::string> lesen(const std::filesystem::path& pfad) {
  std::error_code fehler;
  return lesen(pfad, fehler);
}

std::optional<std::string> lesen(const std::filesystem::path& pfad, std::error_code& fehler) {
  fehler.clear();
  int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fehler = {errno, std::generic_category()};
    return std::nullopt;
  }
  std::string inhalt;
  char puffer[65536];
  while (true) {
    ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fehler = {errno, std::generic_category()};
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return inhalt;
}

}  // namespace datei
