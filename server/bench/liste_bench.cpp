// A long pasted card list and the requests around it: the time to store
// the list for one child, and how long due-card requests for a sibling
// (twenty cards, so the time is the wait for the database) take meanwhile.
// Through the route table on a database file. Not a test; run it by hand:
// ./build/bin/mw_liste_bench [lines] [readers]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "start/routen.hpp"
#include "store/store.hpp"
#include "store/zustand.hpp"

namespace {

using Uhr = std::chrono::steady_clock;

// Handed to the route table as an object, so no network time enters the measurements.
http::Anfrage anfrage(const std::string& methode, const std::string& ziel, const std::string& koerper = "") {
  http::Anfrage a;
  a.methode = methode;
  http::ziel_setzen(a, ziel);
  a.kopf.emplace("Host", "127.0.0.1:8794");
  a.kopf.emplace("Content-Type", "application/json");
  a.koerper = koerper;
  return a;
}

double ms(Uhr::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int zeilen = argc > 1 ? std::atoi(argv[1]) : 50'000;
  const int leser = argc > 2 ? std::atoi(argv[2]) : 1;
  std::string muster = (std::filesystem::temp_directory_path() / "mw-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs a mutable string.
  const std::filesystem::path ordner = ::mkdtemp(muster.data());
  Zustand z = zustand_bauen(db::oeffnen(ordner / "merkwerk.db"), ordner, std::nullopt, STANDARD_VERSION, nullptr);
  http::Routen r = routen(z);
  // The fixed ids 1 and 2 are the ones the request paths below name: child 1 receives the list,
  // child 2 has the cards the readers ask for.
  mit(z, [](db::Verbindung& v) {
    store::ausfuehren(v, "INSERT INTO kinder(id,uid,name,erstellt) VALUES(1,'k1','Kind','2026-01-01T00:00:00')");
    store::ausfuehren(v, "INSERT INTO faecher(id,uid,kind_id,name) VALUES(1,'f1',1,'Englisch')");
    store::ausfuehren(v, "INSERT INTO kinder(id,uid,name,erstellt) VALUES(2,'k2','Geschwister','2026-01-01T00:00:00')");
    for (int i = 0; i < 20; ++i)
      store::ausfuehren(v,
                        "INSERT INTO vokabeln(kind_id,art,fremd,deutsch,faellig,erstellt) "
                        "VALUES(2,'vokabel',?,'Wort','2026-01-01','2026-01-01T00:00:00')",
                        {"word " + std::to_string(i)});
  });

  std::string liste;
  for (int i = 0; i < zeilen; ++i) liste += "word " + std::to_string(i) + " = Wort " + std::to_string(i) + "\n";
  // dump escapes the line breaks, so the whole list travels as one JSON string.
  const std::string koerper = nlohmann::json{{"liste", liste}}.dump();

  std::atomic<bool> fertig{false};
  // One inner vector per reader, all created before the first thread starts: each thread appends
  // only to its own, so no lock is needed.
  std::vector<std::vector<double>> wartezeiten(static_cast<std::size_t>(leser));
  std::vector<std::thread> faeden;
  // The reader's number is captured by value because the loop goes on changing it; the rest is
  // shared by reference and must outlive the join.
  for (int l = 0; l < leser; ++l)
    faeden.emplace_back([&, l] {
      while (!fertig.load()) {
        const auto t0 = Uhr::now();
        http::Antwort a = r.behandeln(anfrage("GET", "/api/kinder/2/vokabeln/abfrage?art=vokabel"));
        wartezeiten[static_cast<std::size_t>(l)].push_back(ms(Uhr::now() - t0));
        if (a.status != 200) std::fprintf(stderr, "Abfrage: %d\n", a.status);
        // The pause comes after the time is stored, so it spaces the requests without counting as
        // waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  const auto t0 = Uhr::now();
  http::Antwort a = r.behandeln(anfrage("POST", "/api/kinder/1/vokabeln", koerper));
  const double import_ms = ms(Uhr::now() - t0);
  // Readers look at this only between requests, so one under way is finished and still counted.
  // The vectors may be read only after the join.
  fertig = true;
  for (auto& f : faeden) f.join();

  std::vector<double> alle;
  for (const auto& w : wartezeiten) alle.insert(alle.end(), w.begin(), w.end());
  std::sort(alle.begin(), alle.end());
  // The value at rank q, rounded down: of 5 times the median is index 2 (2.5 cut off). The upper
  // bound keeps a q of 1 inside the vector.
  auto an = [&](double q) {
    return alle.empty() ? 0.0 : alle[std::min(alle.size() - 1, static_cast<std::size_t>(q * alle.size()))];
  };
  std::printf("%d Zeilen eingefügt in %.0f ms: %d %s\n", zeilen, import_ms, a.status, a.inhalt.c_str());
  std::printf("faellige Karten während des Imports (%d Leser): %zu Anfragen, Median %.2f ms, p99 %.2f ms, "
              "längste %.2f ms\n",
              leser, alle.size(), an(0.5), an(0.99), alle.empty() ? 0.0 : alle.back());
  // The readers have ended by now, so this single request gives the time without competition.
  const auto t1 = Uhr::now();
  r.behandeln(anfrage("GET", "/api/kinder/2/vokabeln/abfrage?art=vokabel"));
  std::printf("dieselbe Anfrage ohne Import: %.2f ms\n", ms(Uhr::now() - t1));
  std::error_code f;
  std::filesystem::remove_all(ordner, f);
  return a.status == 200 ? 0 : 1;
}
