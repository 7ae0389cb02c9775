// merkwerk: the desktop application. With a display it shows the web
// interface in its window; without one (a machine with no desktop, a
// service) it serves in the foreground and prints its address.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "fenster.hpp"
#include "merkwerk/start.hpp"
#include "neustart.hpp"

namespace {

bool anzeige_da() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

int ohne_fenster(Start start) {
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

}  // namespace

int main(int, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  // An MCP client starts us as its stdio server: no window, no server.
  for (char** a = argv; *a; ++a)
    if (std::strcmp(*a, "--mcp") == 0) return mcp_bruecke(datenbank_pfad());

  Start start;
  start.datenbank = datenbank_pfad();
  if (const char* ui = std::getenv("MW_UI"); ui && *ui) start.ui = std::filesystem::path(ui);
  start.version = STANDARD_VERSION;
  start.port = 0;
  start.ip = "127.0.0.1";

  if (!anzeige_da()) {
    start.aktualisierer = updater_bauen([](const std::filesystem::path& bundle) { neu_starten(bundle); });
    return ohne_fenster(std::move(start));
  }
  return fenster_ausfuehren(argv[0], std::move(start));
}
