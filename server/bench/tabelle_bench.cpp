// Workbook bombs read in parallel, as many uploads at once would: .xlsx
// files of about half a megabyte whose shared strings and sheet each
// inflate to just under the reader's caps. Prints each kind's file size,
// time and the program's peak memory (VmHWM from /proc) after the run.
// Not a test; run it by hand:
// ./build/bin/mw_tabelle_bench [parallel, default 32] [viele|gross|ods]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "karten/vokabeln_import.hpp"
#include "store/store.hpp"
#include "zipbau.hpp"

namespace {

long status_kb(const char* feld) {
  std::ifstream f("/proc/self/status");
  std::string zeile;
  while (std::getline(f, zeile))
    if (zeile.rfind(feld, 0) == 0) return std::atol(zeile.c_str() + std::string(feld).size());
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int parallel = argc > 1 ? std::atoi(argv[1]) : 32;
  const std::string art = argc > 2 ? argv[2] : "viele";
  const std::string bombe = art == "gross" ? zipbau::bombe_gross(2100)
                            : art == "ods"   ? zipbau::bombe_ods()
                                             : zipbau::bombe_viele();
  std::printf("Bombe \"%s\": %zu Bytes, %d gleichzeitig\n", art.c_str(), bombe.size(), parallel);
  std::printf("vorher: VmHWM %ld kB, VmRSS %ld kB\n", status_kb("VmHWM:"), status_kb("VmRSS:"));
  const auto anfang = std::chrono::steady_clock::now();
  std::vector<std::thread> faeden;
  std::vector<std::string> antworten(static_cast<std::size_t>(parallel));
  for (int i = 0; i < parallel; ++i)
    faeden.emplace_back([&, i] {
      try {
        antworten[static_cast<std::size_t>(i)] = std::to_string(store::tabelle_lesen(bombe).size()) + " Paare";
      } catch (const store::Fehler& f) {
        antworten[static_cast<std::size_t>(i)] = f.text();
      }
    });
  for (auto& f : faeden) f.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - anfang).count();
  std::printf("Antwort: %s\n", antworten[0].c_str());
  std::printf("%.1f s, Spitze VmHWM %ld kB (%.0f MB), danach VmRSS %ld kB\n", s, status_kb("VmHWM:"),
              status_kb("VmHWM:") / 1024.0, status_kb("VmRSS:"));
  return 0;
}
