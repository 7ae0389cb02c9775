/*
 * Runs the replacement as a chain of system calls in which a failure at any step leaves the target
 * as it was and returns the error text.
 */
#include "agent/schreiben.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace agent {

namespace fs = std::filesystem;

std::optional<std::string> atomar_schreiben(const fs::path& pfad, const std::string& inhalt, mode_t modus) {
  std::string muster = (pfad.parent_path() / ("." + pfad.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(muster.data(), O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  // Takes the error number as an argument because close and unlink may overwrite errno.
  auto scheitern = [&](int fehler) {
    ::close(fd);
    ::unlink(muster.c_str());
    return std::optional<std::string>(std::strerror(fehler));
  };
  std::size_t geschrieben = 0;
  // write may accept fewer bytes than offered, so the loop continues at the offset reached.
  while (geschrieben < inhalt.size()) {
    ssize_t n = ::write(fd, inhalt.data() + geschrieben, inhalt.size() - geschrieben);
    if (n < 0) {
      if (errno == EINTR) continue;
      return scheitern(errno);
    }
    geschrieben += static_cast<std::size_t>(n);
  }
  // mkostemp creates the file with mode 0600; fchmod sets the wanted mode regardless of the umask.
  if (::fchmod(fd, modus) != 0) return scheitern(errno);
  if (::fsync(fd) != 0) return scheitern(errno);
  if (::close(fd) != 0) {
    int f = errno;
    ::unlink(muster.c_str());
    return std::string(std::strerror(f));
  }
  if (::rename(muster.c_str(), pfad.c_str()) != 0) {
    int f = errno;
    ::unlink(muster.c_str());
    return std::string(std::strerror(f));
  }
  return std::nullopt;
}

}  // namespace agent
