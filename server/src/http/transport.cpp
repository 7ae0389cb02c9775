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
#include "http/schleife.hpp"

namespace http {

namespace {

// Bodies are drained up to this much beyond the largest route limit, so a
// body just over a limit is still answered 413 on a connection that stays
// in step; a declared length beyond it is refused at once.
constexpr std::size_t SPIELRAUM = 1024 * 1024;
constexpr std::size_t LESEBLOCK = 64 * 1024;
// Input read and dropped after an answer that ends the connection, at most.
constexpr std::size_t AUSLAUF_BYTES = 256 * 1024;
// Descriptors the program needs besides connections: the database and its
// log, page files being written or read, pipes to child processes, the
// loops' own.
constexpr std::size_t ANDERE_DESKRIPTOREN = 128;

// Bytes of request bodies held in memory by all listeners together.
std::atomic<std::size_t> IM_SPEICHER{0};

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

// Takes `n` bytes of the memory budget for bodies; false when they do not fit.
bool buchen(std::size_t grenze, std::size_t n) {
  std::size_t alt = IM_SPEICHER.load();
  do {
    if (alt + n > grenze) return false;
  } while (!IM_SPEICHER.compare_exchange_weak(alt, alt + n));
  return true;
}

}  // namespace

void zurueckbuchen(std::size_t n) {
  if (n == 0) return;
  IM_SPEICHER -= n;
  FREI_SEIT_TRIM += n;
}

namespace {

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
