#include <csignal>
#include <iostream>

#include "db.hpp"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  auto pfad = db::pfad_aus_umgebung();
  try {
    db::oeffnen(pfad);
  } catch (const std::exception& e) {
    std::cerr << "Merkwerk-Server beendet: " << e.what() << '\n';
    return 1;
  }
  std::cout << "Datenbank: " << pfad.string() << '\n';
  return 0;
}
