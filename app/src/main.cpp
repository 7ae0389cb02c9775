// merkwerk: starts the local server on 127.0.0.1 and says where it listens.
// The desktop window around the web interface comes later; until then the
// program serves in the foreground until it is ended.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "merkwerk/start.hpp"

int main() {
  std::signal(SIGPIPE, SIG_IGN);

  Start start;
  start.datenbank = datenbank_pfad();
  if (const char* ui = std::getenv("MW_UI"); ui && *ui) start.ui = std::filesystem::path(ui);
  start.version = STANDARD_VERSION;
  start.port = 0;
  start.ip = "127.0.0.1";

  std::thread server([start]() mutable {
    if (auto fehler = starten(std::move(start))) {
      std::cerr << "Merkwerk-Server beendet: " << *fehler << std::endl;
      std::_Exit(1);
    }
  });

  for (int i = 0; i < 100 && !listening_port(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (auto port = listening_port())
    std::cout << "Quarzmolch läuft auf http://127.0.0.1:" << *port << "/" << std::endl;
  server.join();
  return 0;
}
