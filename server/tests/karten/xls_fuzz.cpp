// Fuzzing driver for the workbook readers, built under AddressSanitizer and
// UBSan by scripts/fuzz-xls.sh (long runs) and by the build as
// mw_tabelle_fuzz (a short run among the tests): mutated copies of the seed
// files go through the reading step of the card import (the first sheet
// into the collector with the import's row cap). For an .xls seed half the
// mutations change the file's bytes, half change its Workbook stream and
// wrap it in a fresh compound file; for a zip seed (.xlsx, .xlsb, .ods) half
// change the file's bytes, half change one part and pack the package
// afresh, so that the parsers behind the containers are reached as often as
// the containers themselves. A sanitizer report ends the run.
//   xls_fuzz <runs> <seed number> <file>...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "karten/tabelle/tabelle.hpp"
#include "veraendern.hpp"
#include "xlsbau.hpp"
#include "zipbau.hpp"

namespace {

std::string laden(const char* pfad) {
  std::ifstream ein(pfad, std::ios::binary);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

// The entries of a zip seed, in order.
std::vector<zipbau::Eintrag> eintraege(const std::string& zip) {
  std::vector<zipbau::Eintrag> aus;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK) {
    archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      zipbau::Eintrag eintrag;
      eintrag.name = archive_entry_pathname(e);
      char puffer[65536];
      la_ssize_t n;
      while ((n = archive_read_data(a, puffer, sizeof puffer)) > 0) eintrag.inhalt.append(puffer, static_cast<std::size_t>(n));
      aus.push_back(std::move(eintrag));
    }
  }
  archive_read_free(a);
  return aus;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "Aufruf: xls_fuzz <Durchläufe> <Startwert> <Datei>...\n");
    return 2;
  }
  const long runden = std::atol(argv[1]);
  std::mt19937 z(static_cast<std::uint32_t>(std::atol(argv[2])));
  std::vector<std::string> dateien, stroeme;
  std::vector<std::vector<zipbau::Eintrag>> pakete;
  for (int i = 3; i < argc; ++i) {
    dateien.push_back(laden(argv[i]));
    if (dateien.back().rfind("PK", 0) == 0) pakete.push_back(eintraege(dateien.back()));
    else if (auto s = tabelle::workbook_strom(dateien.back())) stroeme.push_back(*s);
  }
  long gelesen = 0, anders = 0;
  for (long r = 0; r < runden; ++r) {
    std::string b;
    const unsigned art = z() % 4;
    if (art == 2 && !stroeme.empty()) {
      std::string s = stroeme[z() % stroeme.size()];
      fuzz::veraendern(s, z);
      b = xlsbau::verbund(s);
    } else if (art == 3 && !pakete.empty()) {
      auto paket = pakete[z() % pakete.size()];
      if (!paket.empty()) fuzz::veraendern(paket[z() % paket.size()].inhalt, z);
      b = zipbau::zip_bauen(paket);
    } else {
      b = dateien[z() % dateien.size()];
      fuzz::veraendern(b, z);
    }
    tabelle::Sammler sammler(2003);
    if (tabelle::lesen(b, sammler) == tabelle::Ergebnis::Gelesen) {
      ++gelesen;
      sammler.zeilen();
    } else {
      ++anders;
    }
  }
  std::printf("%ld veränderte Dateien: %ld gelesen, %ld abgelehnt oder kein Arbeitsblatt\n", runden, gelesen,
              anders);
  return 0;
}
