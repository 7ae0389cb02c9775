// merkwerk: the desktop application. With a display it shows the web
// interface in its window; without one (a machine with no desktop, a
// service) it serves in the foreground and prints its address.
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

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

sem_t ende;
volatile sig_atomic_t signale = 0;
// The first signal ends the program cleanly; a second one, while that
// still waits for the database, at once.
void ende_signal(int) {
  if (signale) ::_exit(1);
  signale = 1;
  ::sem_post(&ende);
}

// The program ends here, without running static destructors under threads
// that still work; the database's log is in its file first.
[[noreturn]] void beenden(int status) {
  datenbank_abschliessen();
  std::cout.flush();
  std::_Exit(status);
}

int ohne_fenster(Start start) {
  // SIGTERM (a service stopping, a logout), SIGINT and SIGHUP (the
  // terminal closed) end the program cleanly; the handler only wakes this
  // thread.
  ::sem_init(&ende, 0, 0);
  struct sigaction sa {};
  sa.sa_handler = ende_signal;
  sa.sa_flags = SA_RESTART;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  std::thread([start]() mutable {
    if (auto fehler = starten(std::move(start))) {
      std::cerr << "Merkwerk-Server beendet: " << *fehler << std::endl;
      std::_Exit(1);
    }
  }).detach();
  for (int i = 0; i < 100 && !listening_port(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (auto port = listening_port())
    std::cout << "Quarzmolch läuft auf http://127.0.0.1:" << *port << "/" << std::endl;
  while (::sem_wait(&ende) != 0) {
  }
  beenden(0);
}

}  // namespace

int main(int, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  // The environment's settings, read once here and handed on.
  const auto konfig = konfiguration_einlesen();

  // An MCP client starts us as its stdio server: no window, no server.
  for (char** a = argv; *a; ++a)
    if (std::strcmp(*a, "--mcp") == 0) return mcp_bruecke(datenbank_pfad(*konfig), *konfig);

  // What an update cut off, or the restart after one, left beside the
  // installation (only of this process or of one that no longer runs).
  update_reste_entfernen();
  Start start;
  start.datenbank = datenbank_pfad(*konfig);
  start.ui = ui_pfad(*konfig);
  start.version = STANDARD_VERSION;
  start.port = 0;
  start.ip = "127.0.0.1";
  start.konfig = konfig;

  if (!anzeige_da(*konfig)) {
    start.aktualisierer =
        updater_bauen(*konfig, [](const std::filesystem::path& bundle) { return neu_starten(bundle); });
    return ohne_fenster(std::move(start));
  }
  beenden(fenster_ausfuehren(argv[0], std::move(start)));
}
