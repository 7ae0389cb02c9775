// The fake AI relay as a program of its own, for the scripts that start and
// kill whole merkwerk processes: answers every structuring request with two
// units after an optional delay. Prints its port, then serves until killed.
//   mw_fake_ki [verzoegerung_ms]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fake_dienst.hpp"

int main(int argc, char** argv) {
  using json = nlohmann::json;
  int verzoegerung = argc > 1 ? std::atoi(argv[1]) : 0;
  const std::string pfad = "/api/mw-ki.php";
  json ergebnis = {{"fach", "Deutsch"},
                   {"thema", "Wölfe"},
                   {"seitentyp", "merkstoff"},
                   {"wissen",
                    {{{"art", "fakt"}, {"titel", "Rudel"}, {"inhalt", "Wölfe leben im Rudel."},
                      {"beleg", "Die Wölfe leben in großen Familien"}},
                     {{"art", "begriff"}, {"titel", "Welpen"}, {"inhalt", "Junge Wölfe."}, {"beleg", "Welpen"}}}}};
  testhilfe::FakeDienst fake;
  testhilfe::FakeDienst::Antwort a{200, testhilfe::FakeDienst::erfolg(pfad, ergebnis.dump())};
  a.verzoegerung_ms = verzoegerung;
  fake.immer(pfad, a);
  std::printf("%d\n", fake.port());
  std::fflush(stdout);
  while (true) ::pause();
}
