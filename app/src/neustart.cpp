#include "neustart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "merkwerk/start.hpp"

void neu_starten(const std::filesystem::path& bundle) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(e.path().filename().c_str());
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  const std::string programm = (bundle / "Contents" / "bin" / "merkwerk").string();
  char* argv[] = {const_cast<char*>(programm.c_str()), nullptr};
  // The new program opens the database from its file.
  datenbank_abschliessen();
  ::execv(programm.c_str(), argv);
  const int fehler = errno;
  datenbank_freigeben();
  std::cerr << "Update: Neustart fehlgeschlagen: " << std::strerror(fehler) << std::endl;
}
