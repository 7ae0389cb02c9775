#include "basis/prozess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace prozess {

namespace {

std::mutex oeffner_sperre;
std::string oeffner_programm = "xdg-open";

// Both ends close on exec, so children started by other threads meanwhile
// never inherit them.
struct Rohr {
  int lesen = -1, schreiben = -1;
  bool oeffnen() {
    int fd[2];
    if (::pipe2(fd, O_CLOEXEC) != 0) return false;
    lesen = fd[0];
    schreiben = fd[1];
    return true;
  }
  static void zu(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Rohr() {
    zu(lesen);
    zu(schreiben);
  }
};

using Uhr = std::chrono::steady_clock;
using Ende = std::optional<Uhr::time_point>;

// Milliseconds until the deadline for poll; -1 without one.
int rest_ms(const Ende& ende) {
  if (!ende) return -1;
  auto r = std::chrono::duration_cast<std::chrono::milliseconds>(*ende - Uhr::now()).count();
  if (r < 0) return 0;
  return static_cast<int>(std::min<long long>(r + 1, 1000000000));
}

bool vorbei(const Ende& ende) { return ende && Uhr::now() >= *ende; }

enum class Lesen { fertig, zu_lange, zu_gross };

// Reads both pipes to their end without letting either fill up; stops early
// at the deadline or when a stream grows beyond the cap.
Lesen beide_lesen(Rohr& aus, Rohr& err, std::string& ausgabe, std::string& fehlerausgabe,
                  const Ende& ende, std::size_t grenze) {
  char puffer[8192];
  while (aus.lesen >= 0 || err.lesen >= 0) {
    if (vorbei(ende)) return Lesen::zu_lange;
    pollfd p[2] = {{aus.lesen, POLLIN, 0}, {err.lesen, POLLIN, 0}};
    int n = ::poll(p, 2, rest_ms(ende));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(p[i].fd, puffer, sizeof puffer);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        Rohr::zu(i == 0 ? aus.lesen : err.lesen);
        continue;
      }
      std::string& ziel = i == 0 ? ausgabe : fehlerausgabe;
      ziel.append(puffer, static_cast<std::size_t>(r));
      if (grenze && ziel.size() > grenze) return Lesen::zu_gross;
    }
  }
  return Lesen::fertig;
}

int abwarten(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Waits for the child until the deadline, then kills it; always reaps.
int abwarten_bis(pid_t pid, const Ende& ende, bool& getoetet) {
  if (!ende) return abwarten(pid);
  // A pidfd becomes readable when the child ends, so the wait needs no polling.
  int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  int status = -1;
  while (true) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    if (vorbei(ende)) {
      ::kill(pid, SIGKILL);
      getoetet = true;
      status = abwarten(pid);
      break;
    }
    if (pfd >= 0) {
      pollfd p{pfd, POLLIN, 0};
      ::poll(&p, 1, rest_ms(ende));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5, rest_ms(ende))));
    }
  }
  if (pfd >= 0) ::close(pfd);
  return status;
}

}  // namespace

Ergebnis starten(const std::vector<std::string>& argumente, const Optionen& o) {
  Ergebnis e;
  if (argumente.empty() || argumente[0].empty()) return e;
  bool mitlesen = o.warten && o.mitlesen;

  Rohr aus, err;
  if (mitlesen && (!aus.oeffnen() || !err.oeffnen())) return e;

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&fa) != 0) return e;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return e;
  }
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (mitlesen) {
    posix_spawn_file_actions_adddup2(&fa, aus.schreiben, 1);
    posix_spawn_file_actions_adddup2(&fa, err.schreiben, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  // The server ignores SIGPIPE; the child gets the default back, and no
  // blocked signals.
  sigset_t standard, leer;
  sigemptyset(&standard);
  sigaddset(&standard, SIGPIPE);
  sigemptyset(&leer);
  posix_spawnattr_setsigdefault(&attr, &standard);
  posix_spawnattr_setsigmask(&attr, &leer);
  short flaggen = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  bool gruppe = o.eigene_gruppe && !o.warten;
  if (gruppe) {
    posix_spawnattr_setpgroup(&attr, 0);
    flaggen |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flaggen);

  std::vector<char*> argv;
  argv.reserve(argumente.size() + 1);
  for (const auto& a : argumente) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    e.startfehler = rc;
    return e;
  }
  e.gestartet = true;
  e.pid = pid;

  if (gruppe) return e;
  if (!o.warten) {
    std::thread([pid] { abwarten(pid); }).detach();
    return e;
  }
  Ende ende;
  if (o.frist) ende = Uhr::now() + *o.frist;
  if (mitlesen) {
    Rohr::zu(aus.schreiben);
    Rohr::zu(err.schreiben);
    auto l = beide_lesen(aus, err, e.ausgabe, e.fehlerausgabe, ende, o.obergrenze);
    if (l != Lesen::fertig) {
      ::kill(pid, SIGKILL);
      e.zu_lange = l == Lesen::zu_lange;
      e.zu_gross = l == Lesen::zu_gross;
    }
    Rohr::zu(aus.lesen);
    Rohr::zu(err.lesen);
  }
  bool getoetet = false;
  int status = abwarten_bis(pid, ende, getoetet);
  if (getoetet) e.zu_lange = true;
  if (status >= 0 && WIFEXITED(status)) e.code = WEXITSTATUS(status);
  if (status >= 0 && WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

void gruppe_beenden(pid_t pid) {
  if (pid <= 0) return;
  // SIGTERM lets the leader collect its own children; whatever still runs
  // after a short grace is killed. The group cannot be handed to another
  // process while its leader is unreaped, so signalling it here is safe.
  ::kill(-pid, SIGTERM);
  auto bis = Uhr::now() + std::chrono::seconds(2);
  while (Uhr::now() < bis) {
    pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-pid, SIGKILL);
  abwarten(pid);
}

void oeffnen(const std::string& ziel) {
  std::string programm;
  {
    std::lock_guard l(oeffner_sperre);
    programm = oeffner_programm;
  }
  starten({programm, ziel}, Optionen{.warten = false});
}

void oeffner_setzen(const std::string& programm) {
  std::lock_guard l(oeffner_sperre);
  oeffner_programm = programm.empty() ? "xdg-open" : programm;
}

}  // namespace prozess
