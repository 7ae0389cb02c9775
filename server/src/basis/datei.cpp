/*
 * Reads whole files into memory through plain POSIX descriptors. Both public readers open the file
 * themselves and then hand the descriptor to one shared loop, which closes it on every path.
 * Failures come back as an empty optional with the errno value in `fehler`, which is cleared at
 * the start so that no old error survives a success.
 */
#include "basis/datei.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace datei {

std::optional<std::string> lesen(const std::filesystem::path& pfad) {
  std::error_code fehler;
  return lesen(pfad, fehler);
}

namespace {

std::optional<std::string> aus_fd(int fd, std::size_t hoechstens, std::error_code& fehler) {
  std::string inhalt;
  char puffer[65536];
  while (true) {
    ssize_t n = ::read(fd, puffer, sizeof puffer);
    // A signal interrupted the read before any data came, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
      fehler = {errno, std::generic_category()};
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // Checked before appending, so the result never holds more than `hoechstens` bytes.
    if (inhalt.size() + static_cast<std::size_t>(n) > hoechstens) {  // it grew while it was read
      fehler = {EFBIG, std::generic_category()};
      ::close(fd);
      return std::nullopt;
    }
    inhalt.append(puffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return inhalt;
}

}  // namespace

std::optional<std::string> lesen(const std::filesystem::path& pfad, std::error_code& fehler) {
  fehler.clear();
  int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fehler = {errno, std::generic_category()};
    return std::nullopt;
  }
  // The largest possible string size stands for "no limit".
  return aus_fd(fd, std::string().max_size(), fehler);
}

std::optional<std::string> lesen_begrenzt(const std::filesystem::path& pfad, std::size_t hoechstens,
                                          std::error_code& fehler) {
  fehler.clear();
  // O_NONBLOCK: opening a pipe does not wait for a writer; it is refused below.
  int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    fehler = {errno, std::generic_category()};
    return std::nullopt;
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer concerns the very file that is read even
  // if the path is replaced meanwhile. The first failing test decides the error.
  int nein = ::fstat(fd, &st) != 0                                         ? errno
             : !S_ISREG(st.st_mode)                                       ? EINVAL
             : static_cast<std::uint64_t>(st.st_size) > hoechstens ? EFBIG
                                                                          : 0;
  if (nein) {
    fehler = {nein, std::generic_category()};
    ::close(fd);
    return std::nullopt;
  }
  return aus_fd(fd, hoechstens, fehler);
}

}  // namespace datei
