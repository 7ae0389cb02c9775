// Fuzz target of the JSON reader, differential: every text is read by
// jsontext and by two references, the library's plain reader and the
// library's reader with a depth callback (which the reader replaced, slow
// on long arrays, so only for texts of the size a fuzzer makes). Value,
// duplicate key, error text and the depth limit must agree; with a memory
// budget that refuses, the reading stops or needed none. A difference or a
// sanitizer report aborts.
//
// Built two ways: with libFuzzer by scripts/fuzz-json.sh (clang, the long
// run), and by the build as mw_json_fuzz with a small driver of its own that
// mutates the seed texts (a short run among the tests, json_fuzz_kurz):
//   mw_json_fuzz <runs> <seed number> <file>...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "basis/jsontext.hpp"

namespace {

using json = nlohmann::json;

[[noreturn]] void abweichung(const char* was, std::string_view text) {
  std::fprintf(stderr, "Abweichung (%s) bei %zu Bytes: %.200s\n", was, text.size(), std::string(text).c_str());
  std::abort();
}

struct ZuTief {};

// The reader as it was: the library's builder with a callback for the depth
// and the keys of each object.
jsontext::Gelesen frueher(std::string_view text, bool doppelte_suchen) {
  jsontext::Gelesen g;
  std::vector<std::set<std::string>> schluessel;
  auto rueckruf = [&](int tiefe, json::parse_event_t ereignis, json& wert) -> bool {
    switch (ereignis) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (tiefe >= jsontext::MAX_TIEFE) throw ZuTief{};
        if (doppelte_suchen && ereignis == json::parse_event_t::object_start) schluessel.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!schluessel.empty()) schluessel.pop_back();
        break;
      case json::parse_event_t::key:
        if (!schluessel.empty() && !schluessel.back().insert(wert.get<std::string>()).second) g.doppelt = true;
        break;
      default:
        break;
    }
    return true;
  };
  try {
    g.wert = json::parse(text.begin(), text.end(), rueckruf, true);
  } catch (const ZuTief&) {
    g.wert.reset();
    g.fehler = "nesting deeper than " + std::to_string(jsontext::MAX_TIEFE) + " levels";
  } catch (const json::exception& e) {
    g.wert.reset();
    g.fehler = e.what();
  }
  return g;
}

int tiefe(const json& j) {
  int t = 0;
  if (j.is_structured())
    for (const auto& k : j) t = std::max(t, tiefe(k));
  return j.is_structured() ? t + 1 : 0;
}

void pruefen(std::string_view text) {
  const auto genau = jsontext::lesen_genau(text);
  const auto wert = jsontext::lesen_mit_grund(text);
  if (genau.wert != wert.wert || genau.fehler != wert.fehler) abweichung("genau und Wert", text);
  if (wert.doppelt) abweichung("doppelt ohne Suche", text);
  if (jsontext::lesen(text) != wert.wert) abweichung("lesen", text);
  if (genau.zu_gross || genau.gebucht) abweichung("Speicher ohne Grenze", text);

  // the library's plain reader
  const bool zu_tief = genau.fehler.rfind("nesting deeper", 0) == 0;
  try {
    json ref = json::parse(text.begin(), text.end());
    if (genau.wert ? *genau.wert != ref : !zu_tief) abweichung("Wert gegen json::parse", text);
    if (zu_tief && tiefe(ref) <= jsontext::MAX_TIEFE) abweichung("Tiefe", text);
    if (genau.wert && tiefe(ref) > jsontext::MAX_TIEFE) abweichung("zu tief gelesen", text);
  } catch (const json::exception& e) {
    if (genau.wert || (!zu_tief && genau.fehler != e.what())) abweichung("Fehler gegen json::parse", text);
  }

  // the reader it replaced, also for duplicate keys and the depth's error
  if (text.size() <= 1 << 16) {
    const auto alt = frueher(text, true);
    if (alt.wert != genau.wert || alt.doppelt != genau.doppelt || alt.fehler != genau.fehler)
      abweichung("gegen den früheren Leser", text);
  }

  // a budget that refuses at once: the reading stops unless the value
  // needed no memory of its own; one that gives: the same as none
  const jsontext::Speicher nein = [](std::size_t) { return false; };
  const auto knapp = jsontext::lesen_genau(text, &nein);
  if (knapp.zu_gross ? knapp.wert.has_value() : (knapp.wert != genau.wert || knapp.fehler != genau.fehler))
    abweichung("Budget, das ablehnt", text);
  std::size_t genommen = 0;
  const jsontext::Speicher ja = [&](std::size_t n) {
    genommen += n;
    return true;
  };
  const auto reich = jsontext::lesen_genau(text, &ja);
  if (reich.wert != genau.wert || reich.fehler != genau.fehler || reich.zu_gross) abweichung("Budget, das gibt", text);
  if (reich.gebucht != genommen || reich.gebucht < reich.groesse) abweichung("gebucht", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  pruefen(std::string_view(reinterpret_cast<const char*>(daten), n));
  return 0;
}

#ifndef MW_LIBFUZZER
#include <fstream>
#include <random>
#include <sstream>

// The driver of the short run: seed texts, each mutated a few steps, with
// pieces of JSON syntax among the mutations.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "Aufruf: json_fuzz <Durchläufe> <Startwert> <Datei>...\n");
    return 2;
  }
  const long runden = std::atol(argv[1]);
  std::mt19937 z(static_cast<std::uint32_t>(std::atol(argv[2])));
  std::vector<std::string> saat;
  for (int i = 3; i < argc; ++i) {
    std::ifstream ein(argv[i], std::ios::binary);
    std::stringstream s;
    s << ein.rdbuf();
    saat.push_back(s.str());
  }
  static const char* const stuecke[] = {"{", "}", "[", "]", ",", ":", "\"", "\\u00e4", "\\ud800", "1e999", "-0",
                                        "18446744073709551616", "null", "true", "{\"a\":1,\"a\":2}", "[[[[", "]]]]",
                                        "\xff", "\xc3\xa4", "\0", " ", "\"k\":"};
  long gut = 0;
  for (long r = 0; r < runden; ++r) {
    std::string b = saat[z() % saat.size()];
    const int schritte = 1 + static_cast<int>(z() % 4);
    for (int i = 0; i < schritte; ++i) {
      const std::size_t p = b.empty() ? 0 : z() % (b.size() + 1);
      switch (z() % 4) {
        case 0:
          if (!b.empty()) b.erase(std::min(p, b.size() - 1), 1 + z() % 8);
          break;
        case 1:
          if (p < b.size()) b[p] = static_cast<char>(z());
          break;
        case 2: {
          const std::string s = stuecke[z() % std::size(stuecke)];
          b.insert(p, s.empty() ? std::string(1, '\0') : s);
          break;
        }
        default: {  // a piece repeated, which makes long arrays and deep nesting
          if (b.empty()) break;
          const std::size_t a = z() % b.size(), n = std::min<std::size_t>(1 + z() % 16, b.size() - a);
          const std::string teil = b.substr(a, n);
          for (int k = static_cast<int>(z() % 140); k > 0; --k) b.insert(p, teil);
        }
      }
    }
    pruefen(b);
    gut += jsontext::lesen(b).has_value();
  }
  std::printf("%ld veränderte Texte, %ld davon gültiges JSON; keine Abweichung\n", runden, gut);
  return 0;
}
#endif
