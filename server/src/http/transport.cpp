#include "http/transport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "basis/protokoll.hpp"
#include "http/arbeiter.hpp"
#include "http/rahmen.hpp"

namespace http {

namespace {

using Uhr = std::chrono::steady_clock;

// Bodies are drained up to this much beyond the largest route limit, so a
// body just over a limit is still answered 413 on a connection that stays
// in step; a declared length beyond it is refused at once.
constexpr std::size_t SPIELRAUM = 1024 * 1024;
constexpr std::size_t LESEBLOCK = 64 * 1024;
constexpr int LESERUNDEN = 16;  // reads per turn before other connections get theirs
// After an answer that ends the connection, input still on its way is read
// and dropped for this long (or this much), so that closing with unread
// input does not reset the connection before the answer has arrived.
constexpr std::chrono::milliseconds AUSLAUF{1000};
constexpr std::size_t AUSLAUF_BYTES = 256 * 1024;
// Body bytes released before the allocator is asked to give memory back.
constexpr std::size_t TRIM_AB = 32 * 1024 * 1024;
// Peer addresses remembered as those of paired devices.
constexpr std::size_t VERTRAUTE_HOECHSTENS = 1024;
// Descriptors the program needs besides connections: the database and its
// log, page files being written or read, pipes to child processes, the
// loops' own.
constexpr std::size_t ANDERE_DESKRIPTOREN = 128;

// Bytes of request bodies held in memory by all listeners together.
std::atomic<std::size_t> IM_SPEICHER{0};
std::atomic<std::size_t> FREI_SEIT_TRIM{0};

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

const char* grund(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

std::string serialisieren(const Antwort& a, bool ohne_inhalt, bool halten) {
  std::string s;
  s.reserve(160 + a.inhalt.size());
  s += "HTTP/1.1 ";
  s += std::to_string(a.status);
  s += ' ';
  s += grund(a.status);
  s += "\r\n";
  if (!a.typ.empty()) s += "Content-Type: " + a.typ + "\r\n";
  for (const auto& [k, w] : a.kopf) s += k + ": " + w + "\r\n";
  if (a.status >= 200 && a.status != 204 && a.status != 304)
    s += "Content-Length: " + std::to_string(a.inhalt.size()) + "\r\n";
  s += halten ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!ohne_inhalt) s += a.inhalt;
  return s;
}

// Sends what the socket takes now; returns the bytes sent, or -1 when the
// connection is broken.
long senden(int fd, const std::string& s, std::size_t ab) {
  std::size_t pos = ab;
  while (pos < s.size()) {
    ssize_t n = ::send(fd, s.data() + pos, s.size() - pos, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      pos += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return -1;
    }
  }
  return static_cast<long>(pos - ab);
}

std::string adresse_text(const sockaddr_storage& adr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (adr.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(adr).sin_addr, text, sizeof text);
  else if (adr.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(adr).sin6_addr, text, sizeof text);
  return text;
}

void prozess_einrichten() {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    // Request bodies are the large allocations here: from this size on each
    // gets a mapping of its own, returned to the system when freed, and the
    // threshold does not drift up after the first large body.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
      r.rlim_cur = r.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &r);
    }
  });
}

// The most connections a listener may hold under the process's limit of
// descriptors (raised to its hard limit first): the home listener half of
// what is left for connections, the loopback listener the other half. So
// nothing on the home network can take the descriptors the window needs,
// whatever the limit.
std::size_t anteil(bool loopback) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const auto grenze = static_cast<std::size_t>(r.rlim_cur);
  const std::size_t fuer_verbindungen =
      grenze > 2 * ANDERE_DESKRIPTOREN ? grenze - ANDERE_DESKRIPTOREN : grenze / 2;
  const std::size_t heim = fuer_verbindungen / 2;
  return std::max<std::size_t>(1, loopback ? fuer_verbindungen - heim : heim);
}

int MARKE_LAUSCHEN, MARKE_WECKEN;  // their addresses tag the two special descriptors

}  // namespace

class Schleife;

struct Server::Kern {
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

namespace {

// Takes `n` bytes of the memory budget for bodies; false when they do not fit.
bool buchen(std::size_t grenze, std::size_t n) {
  std::size_t alt = IM_SPEICHER.load();
  do {
    if (alt + n > grenze) return false;
  } while (!IM_SPEICHER.compare_exchange_weak(alt, alt + n));
  return true;
}

void zurueckbuchen(std::size_t n) {
  if (n == 0) return;
  IM_SPEICHER -= n;
  FREI_SEIT_TRIM += n;
}

std::string teil_name() {
  static std::mutex m;
  static std::mt19937_64 zufall{std::random_device{}()};
  std::lock_guard l(m);
  char text[40];
  std::snprintf(text, sizeof text, ".%016llx%016llx.teil", static_cast<unsigned long long>(zufall()),
                static_cast<unsigned long long>(zufall()));
  return text;
}

}  // namespace

class Schleife {
 public:
  explicit Schleife(Server::Kern& k) : k_(k) {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    weck_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &MARKE_WECKEN;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, weck_, &ev);
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.ptr = &MARKE_LAUSCHEN;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, k_.lausch, &ev);
  }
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

  Server::Kern& k_;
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

void Schleife::laufen() {
  std::vector<epoll_event> ereignisse(256);
  auto letzte_pruefung = Uhr::now();
  while (true) {
    if (k_.halt.load()) {
      if (!lausch_weg_) {
        if (!lausch_ruht_bis_) ::epoll_ctl(ep_, EPOLL_CTL_DEL, k_.lausch, nullptr);
        lausch_weg_ = true;
      }
      // Everything that waits for bytes goes now; answers under way finish.
      std::vector<Verbindung*> liste;
      for (auto& [p, v] : alle_)
        if (!v->zu && v->phase != Phase::arbeit && v->phase != Phase::schreiben) liste.push_back(p);
      for (auto* v : liste) schliessen(*v);
      aufraeumen();
      if (alle_.empty()) return;
    }
    int warten = nochmal_.empty() ? static_cast<int>(k_.takt.count()) : 0;
    int n = ::epoll_wait(ep_, ereignisse.data(), static_cast<int>(ereignisse.size()), warten);
    if (n < 0 && errno != EINTR) {
      protokoll::fehler("Server: epoll_wait schlug fehl");
      return;
    }
    for (int i = 0; i < n; ++i) {
      auto* ptr = ereignisse[i].data.ptr;
      if (ptr == &MARKE_LAUSCHEN) {
        if (!k_.halt.load()) annehmen();
      } else if (ptr == &MARKE_WECKEN) {
        std::uint64_t x;
        [[maybe_unused]] auto r = ::read(weck_, &x, sizeof x);
        fertige_abholen();
      } else {
        auto* v = static_cast<Verbindung*>(ptr);
        if (v->zu) continue;
        auto was = ereignisse[i].events;
        if (was & EPOLLOUT && !v->aus.empty()) ausgeben(*v);
        if (!v->zu && (was & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) fortfahren(*v);
      }
    }
    auto runde = std::move(nochmal_);
    nochmal_.clear();
    for (auto* v : runde) {
      v->nochmal = false;
      if (!v->zu) fortfahren(*v);
    }
    auto jetzt = Uhr::now();
    if (jetzt - letzte_pruefung >= k_.takt) {
      letzte_pruefung = jetzt;
      fristen_pruefen();
      k_.reserve_auffuellen();
      if (lausch_ruht_bis_ && jetzt >= *lausch_ruht_bis_ && !k_.halt.load()) {
        lausch_ruht_bis_.reset();
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLEXCLUSIVE;
        ev.data.ptr = &MARKE_LAUSCHEN;
        ::epoll_ctl(ep_, EPOLL_CTL_ADD, k_.lausch, &ev);
      }
    }
    aufraeumen();
  }
}

void Schleife::lauschen_ruhen() {
  if (lausch_ruht_bis_ || lausch_weg_) return;
  ::epoll_ctl(ep_, EPOLL_CTL_DEL, k_.lausch, nullptr);
  lausch_ruht_bis_ = Uhr::now() + k_.takt;
}

// Frees the connections closed this turn. A closed connection may still sit
// on the list for another read turn (an answer put it there, then the same
// turn read its end): it leaves that list before its memory goes.
void Schleife::aufraeumen() {
  if (weg_.empty()) return;
  std::erase_if(nochmal_, [](Verbindung* v) { return v->zu; });
  for (auto* v : weg_) abbauen(*v);
  weg_.clear();
}

void Schleife::annehmen() {
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage adr{};
    socklen_t adr_laenge = sizeof adr;
    int fd = ::accept4(k_.lausch, reinterpret_cast<sockaddr*>(&adr), &adr_laenge, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        if (platz_schaffen()) continue;
        // Nothing idle to give up: take the connection with the spare
        // descriptor and close it, so it does not wait in the backlog.
        std::unique_lock l(k_.reserve_m);
        if (k_.reserve >= 0) {
          ::close(k_.reserve);
          int weg = ::accept4(k_.lausch, nullptr, nullptr, SOCK_CLOEXEC);
          if (weg >= 0) ::close(weg);
          k_.reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        } else {
          // Not even that: this loop stops taking connections for a moment
          // instead of being woken for them again and again.
          l.unlock();
          lauschen_ruhen();
        }
      }
      return;
    }
    std::string adresse = adresse_text(adr);
    if (!k_.adresse_nehmen(adresse)) {  // this peer holds all it may
      ::close(fd);
      continue;
    }
    if (k_.offen.load() >= k_.e.verbindungen && !platz_schaffen()) {
      k_.adresse_geben(adresse);
      ::close(fd);
      continue;
    }
    int ja = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &ja, sizeof ja);
    auto v = std::make_unique<Verbindung>();
    v->fd = fd;
    v->gegenueber = std::move(adresse);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = v.get();
    if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      k_.adresse_geben(v->gegenueber);
      ::close(fd);
      continue;
    }
    ++k_.offen;
    auto* p = v.get();
    alle_.emplace(p, std::move(v));
    leer_werden(*p);
  }
}

// At the connection limit: what no paired device holds goes first, the
// oldest unfinished head, body or drain; then the oldest idle connection of
// anyone else; then the oldest idle one at all. Connections whose request
// runs or whose answer is being written stay.
bool Schleife::platz_schaffen() {
  Verbindung* weg = nullptr;
  for (auto& [p, v] : alle_) {
    if (v->zu || v->vertraut) continue;
    if (v->phase != Phase::kopf && v->phase != Phase::koerper && v->phase != Phase::auslaufen) continue;
    if (!weg || v->seit < weg->seit) weg = p;
  }
  if (!weg)
    for (auto* v : leere_)
      if (!v->zu && !v->vertraut) {
        weg = v;
        break;
      }
  if (!weg)
    for (auto* v : leere_)
      if (!v->zu) {
        weg = v;
        break;
      }
  if (!weg) return false;
  schliessen(*weg);
  return true;
}

void Schleife::schliessen(Verbindung& v) {
  if (v.zu) return;
  leer_verlassen(v);
  v.zu = true;
  // Out of epoll before the descriptor goes, so no event still names it.
  ::epoll_ctl(ep_, EPOLL_CTL_DEL, v.fd, nullptr);
  if (v.phase == Phase::arbeit || v.phase == Phase::pruefen) {
    // A worker still holds the connection: its descriptor and memory stay
    // until the worker has handed it back (fertige_abholen).
    ::shutdown(v.fd, SHUT_RDWR);
    return;
  }
  endgueltig_schliessen(v);
}

void Schleife::endgueltig_schliessen(Verbindung& v) {
  ::close(v.fd);
  --k_.offen;
  k_.adresse_geben(v.gegenueber);
  weg_.push_back(&v);
}

void Schleife::abbauen(Verbindung& v) {
  koerper_weg(v);
  FREI_SEIT_TRIM += v.ein.capacity() + v.aus.capacity();
  alle_.erase(&v);
}

// Drops the body of the request under way: its memory and its share of the
// budget, or its file.
void Schleife::koerper_weg(Verbindung& v) {
  std::string().swap(v.anfrage.koerper);
  zurueckbuchen(v.gebucht);
  v.gebucht = 0;
  if (v.datei_fd >= 0) ::close(v.datei_fd);
  v.datei_fd = -1;
  v.datei.reset();
  v.datei_ordner.clear();
}

// The answer ended the connection: nothing more is sent, and what the peer
// still sends is read and dropped for a short while, so that its end of the
// connection receives the answer instead of a reset.
void Schleife::auslaufen_lassen(Verbindung& v) {
  ::shutdown(v.fd, SHUT_WR);
  koerper_weg(v);
  v.anfrage = Anfrage{};
  v.phase = Phase::auslaufen;
  v.seit = Uhr::now();
  v.roh = 0;
  std::string().swap(v.ein);
  if (!v.nochmal) {
    v.nochmal = true;
    nochmal_.push_back(&v);
  }
}

void Schleife::leer_werden(Verbindung& v) {
  v.phase = Phase::leer;
  v.seit = Uhr::now();
  if (!v.in_leerliste) {
    v.leer_platz = leere_.insert(leere_.end(), &v);
    v.in_leerliste = true;
  }
}

void Schleife::leer_verlassen(Verbindung& v) {
  if (v.in_leerliste) {
    leere_.erase(v.leer_platz);
    v.in_leerliste = false;
  }
}

void Schleife::fortfahren(Verbindung& v) {
  for (int runde = 0; runde < LESERUNDEN; ++runde) {
    verarbeiten(v);
    if (v.zu || v.phase == Phase::pruefen || v.phase == Phase::arbeit || v.phase == Phase::schreiben) return;
    if (!einlesen(v)) return;
  }
  if (!v.nochmal) {  // more may be waiting: continue after the others had a turn
    v.nochmal = true;
    nochmal_.push_back(&v);
  }
}

// One read; false when nothing more is there now or the connection ended.
bool Schleife::einlesen(Verbindung& v) {
  char puffer[LESEBLOCK];
  while (true) {
    ssize_t n = ::recv(v.fd, puffer, sizeof puffer, 0);
    if (n > 0) {
      v.ein.append(puffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    schliessen(v);  // closed by the peer, or broken
    return false;
  }
}

void Schleife::verarbeiten(Verbindung& v) {
  while (!v.zu) {
    if (v.phase == Phase::auslaufen) {
      v.roh += v.ein.size();
      v.ein.clear();
      if (v.roh > AUSLAUF_BYTES) schliessen(v);
      return;
    }
    if (v.phase == Phase::leer) {
      // Empty lines before a request line are ignored.
      std::size_t n = 0;
      while (n < v.ein.size() && (v.ein[n] == '\r' || v.ein[n] == '\n')) ++n;
      v.ein.erase(0, n);
      if (v.ein.empty()) return;
      leer_verlassen(v);
      v.phase = Phase::kopf;
      v.seit = Uhr::now();
      v.gesucht = 0;
    }
    if (v.phase == Phase::kopf) {
      auto ende = kopf_ende(v.ein, v.gesucht);
      if (!ende) {
        if (v.ein.size() > k_.e.kopf_groesse) antworten(v, text_antwort(431, "Die Kopfzeilen sind zu lang"), false);
        v.gesucht = v.ein.size();
        return;
      }
      if (*ende > k_.e.kopf_groesse) {
        antworten(v, text_antwort(431, "Die Kopfzeilen sind zu lang"), false);
        return;
      }
      kopf_fertig(v, *ende);
      continue;
    }
    if (v.phase == Phase::koerper) {
      if (v.ein.empty()) return;
      koerper_lesen(v);
      continue;
    }
    return;  // pruefen, arbeit, schreiben: later bytes wait
  }
}

void Schleife::kopf_fertig(Verbindung& v, std::size_t ende) {
  std::string grund_text;
  auto kopf = kopf_lesen(std::string_view(v.ein).substr(0, ende), k_.groesste_laenge, &grund_text);
  v.ein.erase(0, ende);
  if (!kopf) {
    antworten(v, text_antwort(400, "Ungültige Anfrage"), false);
    return;
  }
  v.anfrage = Anfrage{};
  v.anfrage.methode = std::move(kopf->methode);
  ziel_setzen(v.anfrage, kopf->ziel);
  v.anfrage.kopf = std::move(kopf->felder);
  v.anfrage.loopback = k_.loopback;
  v.anfrage.gegenueber = v.gegenueber;
  v.anfrage.kasse = k_.kasse;
  v.offen_halten = kopf->offen_halten && !k_.halt.load();
  v.weiter_erwartet = kopf->weiter_erwartet;
  v.gestueckelt = kopf->gestueckelt;
  v.rest = kopf->laenge;
  v.roh = 0;
  v.gelesen = 0;
  v.zu_gross = v.voll = false;
  v.datei_fehler.clear();
  v.abgelehnt.reset();
  v.route = nullptr;
  v.stuecke = Stuecke{};
  std::optional<std::size_t> laenge;
  if (!v.gestueckelt) laenge = v.rest;
  Vorpruefung vp = k_.routen->vorpruefen(v.anfrage, laenge, false);
  if (vp.spaeter) {
    pruefen_lassen(v, laenge);
    return;
  }
  geprueft(v, std::move(vp));
}

// The guard has to look into the database (a device cookie, an agent key):
// a worker checks the request, so that the loop never waits for the
// database, and hands it back to go on as if checked here.
void Schleife::pruefen_lassen(Verbindung& v, std::optional<std::size_t> laenge) {
  v.phase = Phase::pruefen;
  ++in_arbeit_;
  k_.arbeiter->auftrag([this, vp = &v, routen = k_.routen, a = std::move(v.anfrage), laenge]() mutable {
    Vorpruefung pruefung = routen->vorpruefen(a, laenge, true);
    fertig(Fertig{vp, {}, false, std::move(pruefung), std::move(a)});
  });
}

// Goes on with a request whose head has been checked.
void Schleife::geprueft(Verbindung& v, Vorpruefung vp) {
  if (v.anfrage.fern_geraet && !v.vertraut) {
    v.vertraut = true;
    k_.adresse_vertrauen(v.gegenueber);
  }
  bool hat_koerper = v.gestueckelt || v.rest > 0;
  if (!hat_koerper) {
    if (vp.abgelehnt)
      antworten(v, *vp.abgelehnt, v.offen_halten);
    else {
      v.route = vp.route;
      arbeiten(v);
    }
    return;
  }
  // A request refused for who sends it or for where it goes is answered
  // without reading its body, and its connection ends: nobody may hold a
  // connection by sending a body nobody takes. So is a request whose client
  // waits before sending its body, so that a body it sends anyway is never
  // read as a request.
  if (vp.abgelehnt) {
    int st = vp.abgelehnt->status;
    if (v.weiter_erwartet || st == 401 || st == 403 || st == 404 || st == 405) {
      // A small body that has already arrived whole costs nothing to skip.
      if (!v.weiter_erwartet && !v.gestueckelt && v.rest <= v.ein.size()) {
        v.ein.erase(0, v.rest);
        antworten(v, *vp.abgelehnt, v.offen_halten);
      } else {
        antworten(v, *vp.abgelehnt, false);
      }
      return;
    }
  }
  v.abgelehnt = std::move(vp.abgelehnt);
  v.route = vp.route;
  if (!v.abgelehnt && !koerper_ziel(v)) {
    antworten(v, ausgelastet(), false);
    return;
  }
  if (v.weiter_erwartet) {
    v.aus += "HTTP/1.1 100 Continue\r\n\r\n";
    ausgeben(v);
    if (v.zu) return;
  }
  v.phase = Phase::koerper;
  v.fenster_start = Uhr::now();
  v.fenster_bytes = 0;
}

// Where the body of an accepted request goes: a route that takes large raw
// bodies has them written to a file as they arrive; any other body is held
// in memory within the budget of all bodies (a declared length is booked at
// once, a chunked body as it grows). False when the budget is spent.
bool Schleife::koerper_ziel(Verbindung& v) {
  if (v.route->koerper_ordner) {
    try {
      v.datei_ordner = v.route->koerper_ordner(k_.routen->zustand_fuer(v.anfrage));
    } catch (const std::exception& e) {
      protokoll::warnung(std::string("Server: kein Ordner für Anfragen: ") + e.what());
    }
    // The file is made with the first byte; without a folder the body is
    // held in memory like any other.
    if (!v.datei_ordner.empty()) return true;
  }
  if (v.gestueckelt) return true;
  if (!buchen(k_.e.koerper_speicher, v.rest)) return false;
  v.gebucht = v.rest;
  return true;
}

void Schleife::koerper_lesen(Verbindung& v) {
  auto aufnehmen = [&](const char* daten, std::size_t n) {
    if (v.abgelehnt || v.zu_gross || v.voll || v.datei_fehler) return;
    if (v.gelesen + n > v.route->limit) {
      v.zu_gross = true;
      koerper_weg(v);
      return;
    }
    if (v.datei_fd < 0 && !v.datei_ordner.empty()) {
      auto pfad = v.datei_ordner / teil_name();
      v.datei_ordner.clear();
      int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        v.datei = std::make_shared<Koerperdatei>(pfad);
        v.datei_fd = fd;
      } else if (!v.gestueckelt) {  // in memory then: the whole declared length is booked
        if (!buchen(k_.e.koerper_speicher, v.rest)) {
          v.voll = true;
          return;
        }
        v.gebucht = v.rest;
      }
    }
    v.gelesen += n;
    if (v.datei_fd >= 0) {
      std::size_t geschrieben = 0;
      while (geschrieben < n) {
        ssize_t w = ::write(v.datei_fd, daten + geschrieben, n - geschrieben);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          v.datei_fehler = std::error_code(w < 0 ? errno : ENOSPC, std::generic_category());
          protokoll::warnung("Server: Anfrage nicht gespeichert: " + v.datei_fehler.message());
          koerper_weg(v);
          return;
        }
        geschrieben += static_cast<std::size_t>(w);
      }
      return;
    }
    if (v.anfrage.koerper.size() + n > v.gebucht) {
      // A chunked body books ahead in steps, never beyond its route's limit.
      std::size_t mehr = std::max(n, std::min<std::size_t>(LESEBLOCK, v.route->limit - v.anfrage.koerper.size()));
      if (!buchen(k_.e.koerper_speicher, mehr)) {
        v.voll = true;
        koerper_weg(v);
        return;
      }
      v.gebucht += mehr;
    }
    v.anfrage.koerper.append(daten, n);
  };
  std::size_t genommen;
  bool ende;
  if (v.gestueckelt) {
    genommen = v.stuecke.fuettern(v.ein, aufnehmen);
    if (v.stuecke.stand() == Stuecke::Stand::kaputt) {
      antworten(v, text_antwort(400, "Ungültige Anfrage"), false);
      return;
    }
    ende = v.stuecke.stand() == Stuecke::Stand::fertig;
  } else {
    genommen = std::min(v.rest, v.ein.size());
    aufnehmen(v.ein.data(), genommen);
    v.rest -= genommen;
    ende = v.rest == 0;
  }
  v.ein.erase(0, genommen);
  v.roh += genommen;
  v.fenster_bytes += genommen;
  if (v.voll) {
    antworten(v, ausgelastet(), false);
    return;
  }
  if (!ende && v.roh > k_.groesste_laenge) {
    // A chunked body beyond anything a route takes: stop reading it.
    antworten(v, zu_gross(), false);
    return;
  }
  if (!ende) return;
  if (v.abgelehnt) {
    antworten(v, *v.abgelehnt, v.offen_halten);
  } else if (v.zu_gross) {
    antworten(v, zu_gross(), v.offen_halten);
  } else {
    if (v.datei_fd >= 0) {
      ::close(v.datei_fd);
      v.datei_fd = -1;
      v.anfrage.datei = std::move(v.datei);
    }
    // A body that could not be written was read to its end all the same:
    // the handler answers in its own words, on a connection still in step.
    v.anfrage.koerper_fehler = v.datei_fehler;
    v.datei_ordner.clear();
    arbeiten(v);
  }
}

void Schleife::arbeiten(Verbindung& v) {
  std::optional<Antwort> gleich;
  if (v.route->sofort) gleich = k_.routen->ausfuehren(*v.route, v.anfrage);
  else if (v.route->versuch) gleich = k_.routen->versuchen(*v.route, v.anfrage);
  if (gleich) {
    bool kopf_nur = v.anfrage.methode == "HEAD";
    Antwort antwort = std::move(*gleich);
    koerper_weg(v);
    v.anfrage = Anfrage{};
    v.aus += serialisieren(antwort, kopf_nur, v.offen_halten);
    v.danach_schliessen = !v.offen_halten || k_.halt.load();
    v.phase = Phase::schreiben;
    v.seit = Uhr::now();
    ausgeben(v);
    return;
  }
  v.phase = Phase::arbeit;
  ++in_arbeit_;
  bool direkt = v.aus.empty();
  auto job = [this, vp = &v, routen = k_.routen, route = v.route, a = std::move(v.anfrage),
              halten = v.offen_halten, direkt, gebucht = std::exchange(v.gebucht, 0)]() mutable {
    bool kopf_nur = a.methode == "HEAD";
    Antwort antwort = routen->ausfuehren(*route, a);
    // The body is done with: its memory and its file go now, not when the
    // job is destroyed.
    std::string().swap(a.koerper);
    a.daten = nullptr;
    a.datei.reset();
    zurueckbuchen(gebucht);
    std::string bytes = serialisieren(antwort, kopf_nur, halten);
    // The worker sends what the socket takes; the loop sends the rest.
    long n = direkt ? senden(vp->fd, bytes, 0) : 0;
    if (n < 0) {
      fertig(Fertig{vp, {}, false});
      return;
    }
    bytes.erase(0, static_cast<std::size_t>(n));
    fertig(Fertig{vp, std::move(bytes), halten});
  };
  if (v.route->dauert_lang)
    k_.lange->auftrag(std::move(job));
  else
    k_.arbeiter->auftrag(std::move(job));
}

void Schleife::fertige_abholen() {
  std::vector<Fertig> liste;
  {
    std::lock_guard l(m_);
    liste.swap(fertige_);
  }
  for (auto& f : liste) {
    --in_arbeit_;
    Verbindung& v = *f.v;
    if (v.zu) {  // closed while the worker ran
      endgueltig_schliessen(v);
      continue;
    }
    if (f.geprueft) {
      v.anfrage = std::move(f.anfrage);
      geprueft(v, std::move(*f.geprueft));
      // Bytes that came meanwhile (the body, a pipelined request) are read now.
      if (!v.zu && !v.nochmal) {
        v.nochmal = true;
        nochmal_.push_back(&v);
      }
      continue;
    }
    v.anfrage = Anfrage{};
    v.aus += f.rest;
    v.danach_schliessen = !f.halten || k_.halt.load();
    v.phase = Phase::schreiben;
    v.seit = Uhr::now();
    if (v.aus.empty() && !f.halten && f.rest.empty()) {
      nach_antwort(v);
      continue;
    }
    ausgeben(v);
  }
}

void Schleife::antworten(Verbindung& v, const Antwort& a, bool halten) {
  koerper_weg(v);
  v.aus += serialisieren(a, v.anfrage.methode == "HEAD", halten);
  v.danach_schliessen = !halten;
  v.phase = Phase::schreiben;
  v.seit = Uhr::now();
  ausgeben(v);
}

void Schleife::ausgeben(Verbindung& v) {
  long n = senden(v.fd, v.aus, v.aus_pos);
  if (n < 0) {
    schliessen(v);
    return;
  }
  if (n > 0) v.seit = Uhr::now();
  v.aus_pos += static_cast<std::size_t>(n);
  if (v.aus_pos < v.aus.size()) return;  // EPOLLOUT continues
  v.aus.clear();
  v.aus_pos = 0;
  if (v.phase == Phase::schreiben) nach_antwort(v);
}

void Schleife::nach_antwort(Verbindung& v) {
  if (v.danach_schliessen) {
    auslaufen_lassen(v);
    return;
  }
  v.anfrage = Anfrage{};
  leer_werden(v);
  // Bytes that came while the request ran (a pipelined request, or the edge
  // of the event was taken then) are read now.
  if (!v.nochmal) {
    v.nochmal = true;
    nochmal_.push_back(&v);
  }
}

void Schleife::fristen_pruefen() {
  auto jetzt = Uhr::now();
  // Idle connections in the order they became idle.
  while (!leere_.empty() && jetzt - leere_.front()->seit >= k_.e.leerlauf) schliessen(*leere_.front());
  const auto fenster_s = std::chrono::duration<double>(k_.e.koerper_fenster).count();
  for (auto& [p, v] : alle_) {
    if (v->zu) continue;
    if (v->phase == Phase::kopf && jetzt - v->seit >= k_.e.kopf_frist) {
      schliessen(*v);
    } else if (v->phase == Phase::koerper && jetzt - v->fenster_start >= k_.e.koerper_fenster) {
      if (static_cast<double>(v->fenster_bytes) < fenster_s * static_cast<double>(k_.e.koerper_rate)) {
        schliessen(*v);
      } else {
        v->fenster_start = jetzt;
        v->fenster_bytes = 0;
      }
    } else if (v->phase == Phase::schreiben && !v->aus.empty() && jetzt - v->seit >= k_.e.kopf_frist) {
      schliessen(*v);  // the client stopped reading its answer
    } else if (v->phase == Phase::auslaufen && jetzt - v->seit >= AUSLAUF) {
      schliessen(*v);
    }
  }
  // Large bodies live in mappings of their own and go back at once; what
  // many smaller buffers left in the heap is given back once enough has
  // been freed.
  if (FREI_SEIT_TRIM.load() >= TRIM_AB) {
    FREI_SEIT_TRIM = 0;
    ::malloc_trim(0);
  }
}

// ---------------------------------------------------------------------------

Server::Server(std::shared_ptr<const Routen> routen, bool loopback, Einstellungen e) : k_(std::make_shared<Kern>()) {
  prozess_einrichten();
  k_->groesste_laenge = routen->groesstes_limit() + SPIELRAUM;
  k_->routen = std::move(routen);
  k_->loopback = loopback;
  k_->e = e;
  k_->e.verbindungen = std::min(e.verbindungen, anteil(loopback));
  k_->kasse = std::make_shared<const Speicherkasse>(Speicherkasse{
      [grenze = e.koerper_speicher](std::size_t n) { return buchen(grenze, n); }, zurueckbuchen});
  auto kuerzeste = std::min({e.kopf_frist, e.leerlauf, e.koerper_fenster});
  k_->takt = std::clamp(kuerzeste / 20, std::chrono::milliseconds(5), std::chrono::milliseconds(100));
}

Server::~Server() {
  stop();
  if (k_->lausch >= 0) ::close(k_->lausch);
}

int Server::bind_to_any_port(const std::string& host) {
  if (!bind_to_port(host, 0)) return -1;
  sockaddr_storage adr{};
  socklen_t len = sizeof adr;
  if (::getsockname(k_->lausch, reinterpret_cast<sockaddr*>(&adr), &len) != 0) return -1;
  if (adr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&adr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&adr)->sin_port);
}

bool Server::bind_to_port(const std::string& host, int port) {
  if (k_->lausch >= 0) return false;
  addrinfo hinweis{}, *liste = nullptr;
  hinweis.ai_family = AF_UNSPEC;
  hinweis.ai_socktype = SOCK_STREAM;
  hinweis.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hinweis, &liste) != 0) return false;
  int fd = -1;
  for (auto* a = liste; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int ja = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &ja, sizeof ja);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(liste);
  if (fd < 0) return false;
  k_->lausch = fd;
  return true;
}

bool Server::listen_after_bind() {
  auto& k = *k_;
  if (k.lausch < 0 || k.laeuft.exchange(true)) return false;
  k.arbeiter = std::make_unique<Arbeiter>(std::min<std::size_t>(8, k.e.arbeiter), k.e.arbeiter);
  k.lange = std::make_unique<Arbeiter>(0, k.e.lange_arbeiter);
  {
    std::lock_guard l(k.reserve_m);
    if (k.reserve < 0) k.reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  std::vector<Schleife*> liste;
  {
    std::lock_guard l(k.schleifen_m);
    for (int i = 0; i < std::max(1, k.e.schleifen); ++i) k.schleifen.push_back(std::make_unique<Schleife>(k));
    for (auto& s : k.schleifen) liste.push_back(s.get());
  }
  std::vector<std::thread> faeden;
  for (std::size_t i = 1; i < liste.size(); ++i) faeden.emplace_back([s = liste[i]] { s->laufen(); });
  liste[0]->laufen();
  for (auto& f : faeden) f.join();
  // Every answer is out; the pools end with no job left.
  k.arbeiter.reset();
  k.lange.reset();
  {
    std::lock_guard l(k.schleifen_m);
    k.schleifen.clear();
  }
  {
    std::lock_guard l(k.reserve_m);
    if (k.reserve >= 0) ::close(k.reserve);
    k.reserve = -1;
  }
  k.laeuft = false;
  return true;
}

void Server::stop() {
  auto& k = *k_;
  if (k.halt.exchange(true)) return;
  // Refuses new connections at once; the descriptor is closed after the loops end.
  if (k.lausch >= 0) ::shutdown(k.lausch, SHUT_RDWR);
  std::lock_guard l(k.schleifen_m);
  for (auto& s : k.schleifen) s->wecken();
}

bool Server::is_running() const { return k_->laeuft.load() && !k_->halt.load(); }

}  // namespace http

std::shared_ptr<http::Server> http_server(std::shared_ptr<const http::Routen> routen, bool loopback,
                                          http::Einstellungen e) {
  return std::make_shared<http::Server>(std::move(routen), loopback, e);
}
