#include "mcp/mcp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "basis/jsontext.hpp"
#include "http/ports.hpp"
#include "store/ablage.hpp"

namespace mcp {

void datei_schreiben(const std::filesystem::path& pfad) {
  auto port = listening_port();
  if (!port) return;
  std::string inhalt = jsontext::schreiben_schoen(
      {{"port", *port}, {"url", "http://127.0.0.1:" + std::to_string(*port) + "/mcp"}});
  // A file of that name that is not ours stays as it is.
  if (!verbindungsdatei_frei(pfad)) return;
  // Created private from the start; an existing file is truncated and narrowed.
  int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const char* p = inhalt.data();
  std::size_t rest = inhalt.size();
  while (rest > 0) {
    ssize_t n = ::write(fd, p, rest);
    if (n <= 0) break;
    p += n;
    rest -= static_cast<std::size_t>(n);
  }
  ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace mcp
