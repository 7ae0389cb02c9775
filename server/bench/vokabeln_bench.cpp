// Timing of the card box on a child with 100,000 cards: the due-card query
// and an answer round trip, both through the route table. Not a test; run
// it by hand: ./build/bin/mw_vokabeln_bench [cards] [rounds] [ohne | spalten]
// The database opens with the program's own index for the due-card query.
// To compare, a third argument "ohne" drops it, and a column list such as
// "kind_id, art, faellig" puts an index on those columns in its place.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/hilfen.hpp"
#include "start/routen.hpp"
#include "store/store.hpp"
#include "store/zustand.hpp"

namespace {

using Uhr = std::chrono::steady_clock;

struct Werte {
  double median, p99;
};

Werte auswerten(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto an = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return {an(0.5), an(0.99)};
}

http::Anfrage anfrage(const std::string& methode, const std::string& ziel, const std::string& koerper = "") {
  http::Anfrage a;
  a.methode = methode;
  http::ziel_setzen(a, ziel);
  a.kopf.emplace("Host", "127.0.0.1:8794");
  a.kopf.emplace("Content-Type", "application/json");
  a.koerper = koerper;
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const int karten = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int runden = argc > 2 ? std::atoi(argv[2]) : 1000;
  std::string muster = (std::filesystem::temp_directory_path() / "mw-bench-XXXXXX").string();
  const std::filesystem::path ordner = ::mkdtemp(muster.data());
  Zustand z = zustand_bauen(db::oeffnen(ordner / "merkwerk.db"), ordner, std::nullopt, STANDARD_VERSION, nullptr);
  http::Routen r = routen(z);

  std::mt19937 zufall(7);
  const Datum heute_tag = heute();
  mit(z, [&](db::Verbindung& v) {
    store::ausfuehren(v, "INSERT INTO kinder(id,uid,name,erstellt) VALUES(1,'k1','Kind','2026-01-01T00:00:00')");
    store::ausfuehren(v, "INSERT INTO kinder(id,uid,name,erstellt) VALUES(2,'k2','Kind','2026-01-01T00:00:00')");
    store::Transaktion tx(v);
    for (int i = 0; i < karten; ++i) {
      // Spread over the stages and sixty days around today; a second child
      // and the other card kind share the table.
      const int tage = static_cast<int>(zufall() % 61) - 30;
      const Datum faellig{std::chrono::sys_days(heute_tag) + std::chrono::days(tage)};
      store::ausfuehren(v,
                        "INSERT INTO vokabeln(kind_id,art,fremd,deutsch,stufe,faellig,erstellt) "
                        "VALUES(?,?,?,?,?,?,'2026-01-01T00:00:00')",
                        {std::int64_t{i % 10 == 9 ? 2 : 1}, std::string(i % 7 == 6 ? "rechtschreibung" : "vokabel"),
                         "word " + std::to_string(i), "Wort " + std::to_string(i),
                         std::int64_t{static_cast<int>(zufall() % 7)}, datum_text(faellig)});
    }
    tx.commit();
    if (argc > 3) {
      store::ausfuehren(v, "DROP INDEX vokabeln_faellig");
      if (std::string(argv[3]) != "ohne")
        store::ausfuehren(v, "CREATE INDEX vokabeln_vergleich ON vokabeln(" + std::string(argv[3]) + ")");
    }
  });

  std::vector<double> abfrage, antwort;
  for (int i = 0; i < runden; ++i) {
    auto t0 = Uhr::now();
    http::Antwort a = r.behandeln(anfrage("GET", "/api/kinder/1/vokabeln/abfrage?art=vokabel"));
    abfrage.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t0).count());
    if (a.status != 200) return std::fprintf(stderr, "Abfrage: %d\n", a.status), 1;
  }
  for (int i = 0; i < runden; ++i) {
    const int id = 1 + static_cast<int>(zufall() % karten);
    const std::string koerper = std::string("{\"antwort\":\"") + (i % 2 ? "word " : "wort ") + std::to_string(id - 1) + "\"}";
    auto t0 = Uhr::now();
    http::Antwort a = r.behandeln(anfrage("POST", "/api/vokabeln/" + std::to_string(id) + "/abfrage", koerper));
    antwort.push_back(std::chrono::duration<double, std::milli>(Uhr::now() - t0).count());
    if (a.status != 200) return std::fprintf(stderr, "Antwort: %d\n", a.status), 1;
  }
  const Werte q = auswerten(abfrage), w = auswerten(antwort);
  std::printf("%d Karten, %d Runden, Index %s\n", karten, runden,
              argc > 3 ? argv[3] : "vokabeln_faellig (kind_id, art, stufe, faellig)");
  std::printf("faellige Karten  GET  /api/kinder/1/vokabeln/abfrage  Median %.3f ms  p99 %.3f ms\n", q.median, q.p99);
  std::printf("Antwort          POST /api/vokabeln/{id}/abfrage    Median %.3f ms  p99 %.3f ms\n", w.median, w.p99);
  std::error_code f;
  std::filesystem::remove_all(ordner, f);
  return 0;
}
