#include "http/schleife.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "basis/protokoll.hpp"

namespace http {

namespace {

constexpr int LESERUNDEN = 16;  // reads per turn before other connections get theirs
// After an answer that ends the connection, input still on its way is read
// and dropped for this long (and up to `AUSLAUF_BYTES`), so that closing
// with unread input does not reset the connection before the answer has
// arrived.
constexpr std::chrono::milliseconds AUSLAUF{1000};
// Body bytes released before the allocator is asked to give memory back.
constexpr std::size_t TRIM_AB = 32 * 1024 * 1024;

int MARKE_LAUSCHEN, MARKE_WECKEN;  // their addresses tag the two special descriptors

std::string adresse_text(const sockaddr_storage& adr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (adr.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(adr).sin_addr, text, sizeof text);
  else if (adr.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(adr).sin6_addr, text, sizeof text);
  return text;
}

}  // namespace

Schleife::Schleife(Kern& k) : k_(k) {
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

}  // namespace http
