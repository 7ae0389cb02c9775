/*
 * Writes output and error messages to descriptors saved before standard output and error are
 * pointed at /dev/null, so whatever else prints there stays out of both.
 */
#include "fehler.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ocr {
namespace {

int echteAusgabe = STDOUT_FILENO;
int echteFehler = STDERR_FILENO;

void allesSchreiben(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void ausgabenUmleiten() {
  int still = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (still < 0) return;
  // Duplicates start at 3 so that they cannot land on a closed standard descriptor and be
  // overwritten by `dup2`.
  int aus = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  int err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (aus >= 0 && err >= 0) {
    echteAusgabe = aus;
    echteFehler = err;
    ::dup2(still, STDOUT_FILENO);
    ::dup2(still, STDERR_FILENO);
  }
  ::close(still);
}

void ausgeben(std::string_view bytes) { allesSchreiben(echteAusgabe, bytes); }

void fehler(std::string_view meldung) {
  std::string zeile(meldung);
  zeile += '\n';
  allesSchreiben(echteFehler, zeile);
  // Ends at once, without running destructors or exit handlers.
  std::_Exit(1);
}

}  // namespace ocr
