#pragma once
// merkwerk as a child process on a database of its own, for tests of whole
// starts and ends: its port from the line it prints once it serves, and an
// end by a signal of the test's choosing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dateihilfe.hpp"
#include "testhilfe.hpp"

extern char** environ;

namespace testhilfe {

class Programm {
 public:
  // `umgebung`: further "NAME=wert" entries, replacing those of the tests'
  // environment.
  explicit Programm(const std::filesystem::path& db, std::vector<std::string> umgebung = {}) {
    umgebung.push_back("MW_DB=" + db.string());
    std::vector<std::string> alle;
    for (char** e = environ; *e; ++e) {
      const std::string s = *e;
      bool ersetzt = false;
      for (const auto& u : umgebung) ersetzt = ersetzt || s.compare(0, u.find('=') + 1, u, 0, u.find('=') + 1) == 0;
      // without a display it serves in the foreground and prints its address
      if (!ersetzt && s.rfind("DISPLAY=", 0) != 0 && s.rfind("WAYLAND_DISPLAY=", 0) != 0) alle.push_back(s);
    }
    alle.insert(alle.end(), umgebung.begin(), umgebung.end());
    std::vector<char*> envp;
    for (auto& s : alle) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string programm = MW_MERKWERK;
    char* argv[] = {programm.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, aus().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, fehler().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, programm.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Programm() { beenden(); }
  Programm(const Programm&) = delete;
  Programm& operator=(const Programm&) = delete;

  pid_t pid() const { return pid_; }

  // The port it serves on, once it says so (at most 30 s); nothing when it
  // ended first.
  std::optional<int> port() {
    const std::string merkmal = "http://127.0.0.1:";
    for (int i = 0; i < 600 && pid_ > 0; ++i) {
      const std::string text = lesen(aus());
      if (auto p = text.find(merkmal); p != std::string::npos && text.find('\n', p) != std::string::npos)
        return std::stoi(text.substr(p + merkmal.size()));
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // Ends it with `signal` (SIGTERM as a logout or a service manager does,
  // SIGKILL as a crash); its wait status.
  int beenden(int signal = SIGTERM) {
    int status = -1;
    if (pid_ > 0) {
      ::kill(pid_, signal);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return status;
  }

  // What it wrote to standard error so far.
  std::string fehlerausgabe() const { return lesen(fehler()); }

 private:
  std::filesystem::path aus() const { return ordner_.pfad() / "aus.txt"; }
  std::filesystem::path fehler() const { return ordner_.pfad() / "fehler.txt"; }

  Ordner ordner_;
  pid_t pid_ = -1;
};

}  // namespace testhilfe
