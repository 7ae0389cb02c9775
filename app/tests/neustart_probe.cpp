// The headless program with an updater of the test's own feed and key: the
// restart test installs through it, and its restart callback is the real
// one, so the process becomes the installed program under the same id.
//   neustart_probe <install folder> <feed> <Base64 of the public key>
#include <csignal>
#include <iostream>
#include <memory>

#include "merkwerk/start.hpp"
#include "neustart.hpp"
#include "update/updater.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::signal(SIGPIPE, SIG_IGN);
  const std::filesystem::path bundle = argv[1];
  auto konfig = konfiguration_einlesen();
  Start s;
  s.datenbank = datenbank_pfad(*konfig);
  s.konfig = konfig;
  s.aktualisierer = std::make_shared<update::Updater>(update::UpdaterEinstellung{
      argv[2], argv[3], STANDARD_VERSION, [bundle] { return std::optional(bundle); },
      [](const std::filesystem::path& b) { return neu_starten(b); }});
  if (auto f = starten(std::move(s))) std::cerr << *f << std::endl;
  return 1;
}
