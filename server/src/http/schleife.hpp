#pragma once
// The transport's inside, shared by its two halves: `transport.cpp` reads
// requests and sends answers, `schleife.cpp` runs the event loops that
// accept, idle and close connections and keep their deadlines.
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "http/arbeiter.hpp"
#include "http/einstellungen.hpp"
#include "http/http.hpp"
#include "http/rahmen.hpp"

namespace http {

using Uhr = std::chrono::steady_clock;

// Peer addresses remembered as those of paired devices.
constexpr std::size_t VERTRAUTE_HOECHSTENS = 1024;

// Body bytes freed since the allocator was last asked to give memory back.
inline std::atomic<std::size_t> FREI_SEIT_TRIM{0};

// Gives `n` bytes back to the memory budget for bodies.
void zurueckbuchen(std::size_t n);

// `pruefen`: a worker checks the request where the guard has to look into
// the database; `arbeit`: a worker runs its handler. In both the worker
// holds the connection and no bytes are read.
enum class Phase { leer, kopf, pruefen, koerper, arbeit, schreiben, auslaufen };

struct Verbindung {
  int fd = -1;
  std::string gegenueber;  // the peer's address, for limits per device
  Phase phase = Phase::leer;
  bool zu = false;
  std::string ein;
  std::size_t gesucht = 0;  // bytes of `ein` already searched for the head's end
  Uhr::time_point seit;     // idle since / first head byte / last write progress
  bool in_leerliste = false;
  std::list<Verbindung*>::iterator leer_platz;
  bool nochmal = false;  // queued for another read turn
  bool vertraut = false;  // a request on it came from a paired device

  // request under way
  Anfrage anfrage;
  const Route* route = nullptr;
  std::optional<Antwort> abgelehnt;
  bool zu_gross = false, gestueckelt = false, offen_halten = true, weiter_erwartet = false;
  std::size_t rest = 0, roh = 0, fenster_bytes = 0;
  Uhr::time_point fenster_start;
  Stuecke stuecke;
  std::size_t gebucht = 0;  // bytes of IM_SPEICHER this request holds
  std::filesystem::path datei_ordner;   // where a raw body is written as it arrives
  std::shared_ptr<Koerperdatei> datei;  // that file, from the body's first byte
  int datei_fd = -1;
  std::error_code datei_fehler;  // writing the file failed: the rest is drained
  bool voll = false;          // the memory budget for bodies ran out
  std::size_t gelesen = 0;    // decoded body bytes

  std::string aus;  // bytes still to send
  std::size_t aus_pos = 0;
  bool danach_schliessen = false;
};

struct Fertig {
  Verbindung* v;
  std::string rest;
  bool halten;
  // The guard's check done on a worker: the request and its outcome, for
  // the loop to go on with.
  std::optional<Vorpruefung> geprueft = std::nullopt;
  Anfrage anfrage = {};
};

class Schleife;

struct Kern {
  std::shared_ptr<const Routen> routen;
  bool loopback;
  Einstellungen e;
  std::size_t groesste_laenge;
  std::shared_ptr<const Speicherkasse> kasse;  // the body budget, for the values bodies are read into
  int lausch = -1;
  std::atomic<bool> laeuft{false}, halt{false};
  std::atomic<std::size_t> offen{0};
  std::unique_ptr<Arbeiter> arbeiter, lange;
  std::mutex schleifen_m;  // guards `schleifen` against stop() from another thread
  std::vector<std::unique_ptr<Schleife>> schleifen;
  std::mutex reserve_m;
  int reserve = -1;  // a spare descriptor, given up to refuse a connection when none is left
  // Opens the spare descriptor again once one is free: refusing a connection
  // gives it up, and another thread may take it before it is reopened.
  void reserve_auffuellen() {
    std::lock_guard l(reserve_m);
    if (reserve < 0 && laeuft.load() && !halt.load()) reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  std::chrono::milliseconds takt;
  // Open connections per peer address, and the addresses of paired devices.
  std::mutex adressen_m;
  std::unordered_map<std::string, std::size_t> je_adresse;
  std::unordered_set<std::string> vertraute;

  bool adresse_nehmen(const std::string& adresse) {
    if (e.je_adresse == 0) return true;
    std::lock_guard l(adressen_m);
    auto& n = je_adresse[adresse];
    std::size_t grenze = vertraute.count(adresse) ? std::max(e.je_adresse, e.je_adresse_vertraut) : e.je_adresse;
    if (n >= grenze) {
      if (n == 0) je_adresse.erase(adresse);
      return false;
    }
    ++n;
    return true;
  }
  void adresse_geben(const std::string& adresse) {
    if (e.je_adresse == 0) return;
    std::lock_guard l(adressen_m);
    auto it = je_adresse.find(adresse);
    if (it != je_adresse.end() && --it->second == 0) je_adresse.erase(it);
  }
  void adresse_vertrauen(const std::string& adresse) {
    if (e.je_adresse == 0) return;
    std::lock_guard l(adressen_m);
    if (vertraute.size() < VERTRAUTE_HOECHSTENS) vertraute.insert(adresse);
  }
};

class Schleife {
 public:
  explicit Schleife(Kern& k);
  ~Schleife() {
    ::close(ep_);
    ::close(weck_);
  }

  void wecken() {
    std::uint64_t eins = 1;
    [[maybe_unused]] auto n = ::write(weck_, &eins, sizeof eins);
  }

  void fertig(Fertig f) {
    {
      std::lock_guard l(m_);
      fertige_.push_back(std::move(f));
    }
    wecken();
  }

  void laufen();

 private:
  void annehmen();
  void abbauen(Verbindung& v);
  void schliessen(Verbindung& v);
  void fortfahren(Verbindung& v);
  void verarbeiten(Verbindung& v);
  bool einlesen(Verbindung& v);
  void kopf_fertig(Verbindung& v, std::size_t ende);
  void pruefen_lassen(Verbindung& v, std::optional<std::size_t> laenge);
  void geprueft(Verbindung& v, Vorpruefung vp);
  void koerper_lesen(Verbindung& v);
  void arbeiten(Verbindung& v);
  void antworten(Verbindung& v, const Antwort& a, bool halten);
  void ausgeben(Verbindung& v);
  void nach_antwort(Verbindung& v);
  void leer_werden(Verbindung& v);
  void leer_verlassen(Verbindung& v);
  void fertige_abholen();
  void fristen_pruefen();
  bool platz_schaffen();
  void aufraeumen();
  void endgueltig_schliessen(Verbindung& v);
  void auslaufen_lassen(Verbindung& v);
  void koerper_weg(Verbindung& v);
  bool koerper_ziel(Verbindung& v);
  void lauschen_ruhen();

  Kern& k_;
  int ep_, weck_;
  std::unordered_map<Verbindung*, std::unique_ptr<Verbindung>> alle_;
  std::list<Verbindung*> leere_;  // idle connections, oldest first
  std::vector<Verbindung*> weg_, nochmal_;
  std::size_t in_arbeit_ = 0;
  std::mutex m_;
  std::vector<Fertig> fertige_;
  bool lausch_weg_ = false;
  std::optional<Uhr::time_point> lausch_ruht_bis_;  // no descriptor was left
};

}  // namespace http
