// The JSON reader's CPU time on bodies of many small values, the shapes that
// cost the most per byte: {"x":[{},{},…]}, {"x":[[],[],…]} and
// {"x":["","",…]}, from 64 KiB up to the largest body a route takes
// (2 MiB, 30 MiB). Both readers the routes use are timed (records with the
// duplicate-key check, any value without), the size of each value as the
// reader estimates it, and what the resident size grew by while the value
// was held. Not a test; run it by hand:
// ./build/bin/mw_json_bench [largest size in bytes, default 30 MiB]
#include <malloc.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "basis/jsontext.hpp"

namespace {

double cpu_sekunden() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double rss_mb() {
  std::ifstream f("/proc/self/status");
  std::string zeile;
  while (std::getline(f, zeile))
    if (zeile.rfind("VmRSS:", 0) == 0) return std::atof(zeile.c_str() + 6) / 1024;
  return 0;
}

std::string koerper(const std::string& wert, std::size_t groesse) {
  std::string s = "{\"x\":[";
  while (s.size() + wert.size() + 3 <= groesse) {
    s += wert;
    s += ',';
  }
  s += wert;
  s += "]}";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t groesste = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 30u << 20;
  std::vector<std::size_t> groessen;
  for (std::size_t g : {64u << 10, 256u << 10, 1u << 20, 2u << 20, 8u << 20, 30u << 20})
    if (g <= groesste) groessen.push_back(g);
  std::printf("%-6s %10s %10s %9s %9s %13s %10s\n", "Form", "Bytes", "Werte", "genau s", "Wert s", "Schätzung MB",
              "RSS+ MB");
  for (const std::string wert : {"{}", "[]", "\"\""}) {
    for (std::size_t g : groessen) {
      const std::string text = koerper(wert, g);
      const std::size_t werte = (text.size() - 8) / (wert.size() + 1) + 1;
      malloc_trim(0);
      const double rss = rss_mb();
      double t0 = cpu_sekunden();
      auto genau = jsontext::lesen_genau(text);
      double t1 = cpu_sekunden();
      const double rss_wert = rss_mb();
      genau.wert.reset();
      auto gelesen = jsontext::lesen_mit_grund(text);
      double t2 = cpu_sekunden();
      if (!gelesen.wert) {
        std::printf("%s %zu: nicht gelesen: %s\n", wert.c_str(), g, gelesen.fehler.c_str());
        return 1;
      }
      std::printf("%-6s %10zu %10zu %9.3f %9.3f %13.1f %10.1f\n", wert.c_str(), text.size(), werte, t1 - t0, t2 - t1,
                  static_cast<double>(gelesen.groesse) / 1e6, rss_wert - rss);
    }
  }
  return 0;
}
