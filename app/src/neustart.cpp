#include "neustart.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "merkwerk/start.hpp"

namespace {

// Every child of this process, whichever thread started it.
std::vector<pid_t> kinder() {
  std::vector<pid_t> aus;
  const pid_t ich = ::getpid();
  std::error_code f;
  for (const auto& e : std::filesystem::directory_iterator("/proc", f)) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream ein(e.path() / "stat");
    std::string stat;
    std::getline(ein, stat);
    // pid (name) state ppid …; the name may hold blanks and parentheses.
    auto klammer = stat.rfind(')');
    if (klammer == std::string::npos || klammer + 2 >= stat.size()) continue;
    char zustand = 0;
    long eltern = 0;
    if (std::sscanf(stat.c_str() + klammer + 2, "%c %ld", &zustand, &eltern) == 2 && eltern == ich)
      aus.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return aus;
}

void signal_senden(pid_t p, int signal) {
  // A child leading its own group (the announcer) takes its group along.
  ::kill(::getpgid(p) == p ? -p : p, signal);
}

// The new image keeps our process id and knows nothing of the old one's
// children: the announcer would watch a process that never ends, and the
// browser engine's helpers would linger as zombies. They end here, and are
// collected; whatever still runs after a short grace is killed.
void kinder_beenden() {
  std::vector<pid_t> offen = kinder();
  for (pid_t p : offen) signal_senden(p, SIGTERM);
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!offen.empty() && std::chrono::steady_clock::now() < bis) {
    std::erase_if(offen, [](pid_t p) {
      pid_t r = ::waitpid(p, nullptr, WNOHANG);
      return r == p || (r < 0 && errno != EINTR);
    });
    if (!offen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t p : offen) {
    signal_senden(p, SIGKILL);
    while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

std::optional<std::string> neu_starten(const std::filesystem::path& bundle) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(e.path().filename().c_str());
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  const std::string programm = (bundle / "Contents" / "bin" / "merkwerk").string();
  char* argv[] = {const_cast<char*>(programm.c_str()), nullptr};
  kinder_beenden();
  // The new program opens the database from its file.
  datenbank_abschliessen();
  ::execv(programm.c_str(), argv);
  const int fehler = errno;
  datenbank_freigeben();
  std::cerr << "Update: Neustart fehlgeschlagen: " << std::strerror(fehler) << std::endl;
  return std::strerror(fehler);
}
