#include "abgeschirmt.hpp"

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <new>

namespace ocr {
namespace {

// Reads exactly n bytes; false at the end of the stream or on an error.
bool ganzLesen(int fd, void* ziel, size_t n) {
  auto* p = static_cast<unsigned char*>(ziel);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// A socket, not a pipe: writing to a child that has died gives an error, not SIGPIPE.
bool ganzSenden(int fd, const void* daten, size_t n) {
  auto* p = static_cast<const unsigned char*>(daten);
  while (n > 0) {
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

GeteilterSpeicher::GeteilterSpeicher(size_t groesse) : groesse_(groesse) {
  void* p = ::mmap(nullptr, groesse, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  daten_ = static_cast<unsigned char*>(p);
}

GeteilterSpeicher::~GeteilterSpeicher() { ::munmap(daten_, groesse_); }

Helfer::Helfer(std::function<void(int)> arbeit) : arbeit_(std::move(arbeit)) {}

Helfer::~Helfer() { beenden(false); }

bool Helfer::starten() {
  int paar[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar) != 0) return false;
  const pid_t eltern = ::getpid();
  const pid_t kind = ::fork();
  if (kind < 0) {
    ::close(paar[0]);
    ::close(paar[1]);
    return false;
  }
  if (kind == 0) {
    // Killed along with mw-ocr (the application ends a run that overran its own limit), not left
    // drawing on its own.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != eltern) ::_exit(1);
    ::close(paar[0]);
    int32_t nummer = 0;
    while (ganzLesen(paar[1], &nummer, sizeof nummer)) {
      unsigned char gut = 1;
      try {
        arbeit_(nummer);
      } catch (...) {
        gut = 0;
      }
      if (!ganzSenden(paar[1], &gut, 1)) break;
    }
    // No destructors, no handlers: the parent's state is not the child's to tear down.
    ::_exit(0);
  }
  ::close(paar[1]);
  kind_ = kind;
  leitung_ = paar[0];
  return true;
}

void Helfer::beenden(bool toeten) {
  if (kind_ < 0) return;
  if (toeten) ::kill(kind_, SIGKILL);
  // Without a job the child is waiting for the next number: the closed socket ends it.
  ::close(leitung_);
  int status = 0;
  while (::waitpid(kind_, &status, 0) < 0 && errno == EINTR) {
  }
  kind_ = -1;
  leitung_ = -1;
}

Ausgang Helfer::auftrag(int nummer, std::chrono::milliseconds frist) {
  if (kind_ < 0 && !starten()) return Ausgang::gescheitert;
  const int32_t n = nummer;
  if (!ganzSenden(leitung_, &n, sizeof n)) {
    beenden(true);
    return Ausgang::gescheitert;
  }
  const auto ende = std::chrono::steady_clock::now() + frist;
  for (;;) {
    const auto rest =
        std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now()).count();
    if (rest <= 0) break;
    pollfd p{leitung_, POLLIN, 0};
    const int bereit = ::poll(&p, 1, static_cast<int>(std::min<long long>(rest + 1, 60'000)));
    if (bereit < 0 && errno == EINTR) continue;
    if (bereit < 0) break;
    if (bereit == 0) continue;
    unsigned char gut = 0;
    if (!ganzLesen(leitung_, &gut, 1)) {  // the child died in the job
      beenden(true);
      return Ausgang::gescheitert;
    }
    return gut ? Ausgang::fertig : Ausgang::gescheitert;
  }
  beenden(true);
  return Ausgang::zuLange;
}

std::optional<std::string> imKindRechnen(const std::function<std::string()>& arbeit, double sekunden) {
  // Memory freed here and used again by the child would cost it a copy of every page it writes
  // (shared with this process since the fork); handed back to the kernel first, each is a fresh
  // page, which takes no copy.
  ::malloc_trim(0);
  int paar[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar) != 0) return std::nullopt;
  const pid_t eltern = ::getpid();
  const pid_t kind = ::fork();
  if (kind < 0) {
    ::close(paar[0]);
    ::close(paar[1]);
    return std::nullopt;
  }
  if (kind == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != eltern) ::_exit(1);
    ::close(paar[0]);
    // Past the soft limit the kernel sends SIGXCPU, which ends the child; no core file of it.
    const rlimit kern{0, 0};
    ::setrlimit(RLIMIT_CORE, &kern);
    const auto s = static_cast<rlim_t>(std::ceil(std::clamp(sekunden, 1.0, 86400.0)));
    const rlimit zeit{s, s + 1};
    ::setrlimit(RLIMIT_CPU, &zeit);
    int status = 1;
    try {
      const std::string daten = arbeit();
      status = ganzSenden(paar[1], daten.data(), daten.size()) ? 0 : 1;
    } catch (...) {
    }
    ::_exit(status);
  }
  ::close(paar[1]);
  std::string daten;
  char puffer[1 << 16];
  for (;;) {
    const ssize_t r = ::read(paar[0], puffer, sizeof puffer);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    daten.append(puffer, static_cast<size_t>(r));
  }
  ::close(paar[0]);
  int status = 0;
  while (::waitpid(kind, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return daten;
}

}  // namespace ocr
