#include "http/http.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <strings.h>

#include "basis/jsontext.hpp"
#include "basis/protokoll.hpp"
#include "basis/zahl.hpp"

namespace http {

bool OhneGross::operator()(const std::string& a, const std::string& b) const {
  return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::optional<std::string> Anfrage::kopf_wert(const std::string& n) const {
  auto it = kopf.find(n);
  if (it == kopf.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Anfrage::query_wert(const std::string& n) const {
  auto it = query.find(n);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

Antwort json_antwort(const json& wert, int status) {
  Antwort a;
  a.status = status;
  a.typ = "application/json";
  a.inhalt = jsontext::schreiben(wert);
  return a;
}

Antwort leer(int status) {
  Antwort a;
  a.status = status;
  return a;
}

Antwort fehler_antwort(const store::Fehler& f) {
  if (f.art() == store::Fehler::Art::Datenbank) protokoll::fehler("Datenbank: " + f.detail());
  return json_antwort(json{{"fehler", f.text()}}, f.status());
}

Antwort text_antwort(int status, std::string text) {
  Antwort a;
  a.status = status;
  a.typ = "text/plain; charset=utf-8";
  a.inhalt = std::move(text);
  return a;
}

Antwort kein_json_typ() { return text_antwort(415, "Expected request with `Content-Type: application/json`"); }

Antwort zu_gross() { return text_antwort(413, "Failed to buffer the request body: length limit exceeded"); }
Antwort ausgelastet() { return text_antwort(503, "Failed to buffer the request body: server busy, try again later"); }

Koerperdatei::~Koerperdatei() {
  std::error_code f;
  std::filesystem::remove(pfad, f);
}

Antwort json_unlesbar(const std::string& beschreibung) {
  return text_antwort(400, "Failed to parse the request body as JSON: " + beschreibung);
}

Antwort sicher(const std::function<Antwort()>& arbeit) {
  try {
    return arbeit();
  } catch (const store::Fehler& f) {
    return fehler_antwort(f);
  } catch (const std::exception& e) {
    protokoll::fehler(std::string("Interner Fehler: ") + e.what());
  } catch (...) {
    protokoll::fehler("Interner Fehler: unbekannte Ausnahme");
  }
  return json_antwort(json{{"fehler", store::INTERN_TEXT}}, 400);
}

bool ist_json_typ(const std::string& ct) {
  std::string typ = ct.substr(0, ct.find(';'));
  // trim spaces and tabs
  auto anf = typ.find_first_not_of(" \t");
  auto ende = typ.find_last_not_of(" \t");
  if (anf == std::string::npos) return false;
  typ = typ.substr(anf, ende - anf + 1);
  std::transform(typ.begin(), typ.end(), typ.begin(), [](unsigned char c) { return std::tolower(c); });
  if (typ == "application/json") return true;
  return typ.rfind("application/", 0) == 0 && typ.size() > 17 && typ.compare(typ.size() - 5, 5, "+json") == 0;
}

std::string prozent_dekodieren(std::string_view s, bool plus_ist_leer) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string aus;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      aus += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && plus_ist_leer) {
      aus += ' ';
    } else {
      aus += s[i];
    }
  }
  return aus;
}

void ziel_setzen(Anfrage& a, const std::string& ziel) {
  auto frage = ziel.find('?');
  a.pfad = prozent_dekodieren(std::string_view(ziel).substr(0, frage), false);
  a.query.clear();
  if (frage == std::string::npos) return;
  std::string_view q = std::string_view(ziel).substr(frage + 1);
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view paar = q.substr(0, amp);
    if (!paar.empty()) {
      auto gl = paar.find('=');
      std::string k = prozent_dekodieren(paar.substr(0, gl), true);
      std::string w = gl == std::string_view::npos ? "" : prozent_dekodieren(paar.substr(gl + 1), true);
      a.query.emplace(std::move(k), std::move(w));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
}

namespace {

bool sichtbar(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= 0x21 && c <= 0x7E; });
}

// "127.0.0.1", "localhost" or "[::1]" at the start of s; returns its length.
std::size_t eigener_host(const std::string& s, bool gross_egal) {
  for (const char* h : {"127.0.0.1", "localhost", "[::1]"}) {
    std::size_t n = std::strlen(h);
    if (s.size() < n) continue;
    bool gleich = gross_egal ? ::strncasecmp(s.c_str(), h, n) == 0 : s.compare(0, n, h) == 0;
    if (gleich) return n;
  }
  return 0;
}

bool nur_ziffern(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> segmente(const std::string& pfad) {
  std::vector<std::string> teile;
  if (pfad.empty() || pfad[0] != '/') return teile;
  if (pfad == "/") return teile;
  std::size_t pos = 1;
  while (true) {
    auto n = pfad.find('/', pos);
    teile.push_back(pfad.substr(pos, n == std::string::npos ? std::string::npos : n - pos));
    if (n == std::string::npos) break;
    pos = n + 1;
  }
  return teile;
}

bool passt_muster(const std::vector<std::string>& muster, const std::vector<std::string>& pfad,
                  std::string* id, std::string* name) {
  if (muster.size() != pfad.size()) return false;
  for (std::size_t i = 0; i < muster.size(); ++i) {
    if (muster[i] == "{id}" || muster[i] == "{name}") {
      if (pfad[i].empty()) return false;
      if (muster[i] == "{id}" && id) *id = pfad[i];
      if (muster[i] == "{name}" && name) *name = pfad[i];
    } else if (muster[i] != pfad[i]) {
      return false;
    }
  }
  return true;
}

// A query record holds each member once; a repeated name is unreadable.
bool query_eindeutig(const Anfrage& a) {
  for (auto it = a.query.begin(); it != a.query.end(); it = a.query.upper_bound(it->first))
    if (a.query.count(it->first) > 1) return false;
  return true;
}

// The port after a host ("", ":8794", ":8794/…" or "/…"): the scheme's 80
// when none is named; nothing for one that is not a port as browsers write
// it (1 to 65535, no leading zero).
std::optional<unsigned> port_nach_host(std::string_view rest) {
  if (rest.empty() || rest[0] == '/') return 80;
  if (rest[0] != ':') return std::nullopt;
  std::string_view ziffern = rest.substr(1);
  ziffern = ziffern.substr(0, ziffern.find('/'));
  if (!nur_ziffern(ziffern) || ziffern.size() > 5 || ziffern[0] == '0') return std::nullopt;
  unsigned p = 0;
  for (char c : ziffern) p = p * 10 + static_cast<unsigned>(c - '0');
  if (p == 0 || p > 65535) return std::nullopt;
  return p;
}

}  // namespace

bool origin_erlaubt(const std::string& o, std::optional<unsigned> port) {
  if (!sichtbar(o) || o.rfind("http://", 0) != 0) return false;
  std::string rest = o.substr(7);
  std::size_t n = eigener_host(rest, false);
  if (n == 0) return false;
  if (n != rest.size() && rest[n] != ':' && rest[n] != '/') return false;
  return !port || port_nach_host(std::string_view(rest).substr(n)) == port;
}

std::optional<Antwort> loopback_waechter(const Anfrage& a) {
  auto host = a.kopf_wert("Host");
  std::optional<unsigned> host_port;
  if (host && sichtbar(*host)) {
    std::size_t n = eigener_host(*host, true);
    if (n > 0 && host->find('/') == std::string::npos && (n == host->size() || (*host)[n] == ':'))
      host_port = port_nach_host(std::string_view(*host).substr(n));
  }
  if (!host_port) return text_antwort(403, "Host nicht erlaubt");
  if (a.methode != "GET" && a.methode != "HEAD") {
    auto origin = a.kopf_wert("Origin");
    // A page of another server on this machine has another port; MCP
    // clients may name any.
    std::optional<unsigned> port;
    if (a.pfad != "/mcp") port = host_port;
    if (origin && !origin_erlaubt(*origin, port)) return text_antwort(403, "Origin nicht erlaubt");
  }
  return std::nullopt;
}

Route& Routen::hinzu(Route r) {
  r.teile = segmente(r.muster);
  routen_.push_back(std::move(r));
  return routen_.back();
}

namespace {
Route route(std::string methode, std::string muster, Handler h, Koerper k) {
  Route r;
  r.methode = std::move(methode);
  r.muster = std::move(muster);
  r.handler = std::move(h);
  r.koerper = k;
  return r;
}
}  // namespace

Route& Routen::get(std::string m, Handler h) { return hinzu(route("GET", std::move(m), std::move(h), Koerper::keiner)); }
Route& Routen::post(std::string m, Handler h, Koerper k) { return hinzu(route("POST", std::move(m), std::move(h), k)); }
Route& Routen::put(std::string m, Handler h, Koerper k) { return hinzu(route("PUT", std::move(m), std::move(h), k)); }
Route& Routen::patch(std::string m, Handler h, Koerper k) { return hinzu(route("PATCH", std::move(m), std::move(h), k)); }
Route& Routen::del(std::string m, Handler h) { return hinzu(route("DELETE", std::move(m), std::move(h), Koerper::keiner)); }

std::size_t Routen::groesstes_limit() const {
  std::size_t g = LIMIT_STANDARD;
  for (const auto& r : routen_) g = std::max(g, r.limit);
  return g;
}

Zustand Routen::zustand_fuer(const Anfrage& a) const {
  Zustand kopie = z_;
  kopie.sitzung = a.sitzung ? *a.sitzung : z_.db->nummer.load();
  return kopie;
}

Vorpruefung Routen::vorpruefen(Anfrage& a, std::optional<std::size_t> laenge, bool darf_warten) const {
  Vorpruefung v;
  // A request belongs to the database that is live when its head arrives,
  // whatever is switched while its body is on the way.
  if (!a.sitzung) a.sitzung = z_.db->nummer.load();
  std::optional<Antwort> nein;
  if (a.loopback) {
    nein = loopback_waechter(a);
  } else if (waechter_) {
    // The guard looks up devices and keys where the request will work.
    Urteil u = waechter_(zustand_fuer(a), a, darf_warten);
    if (u.spaeter) {
      v.spaeter = true;
      return v;
    }
    nein = std::move(u.nein);
  } else {
    nein = text_antwort(403, "Nicht erlaubt");
  }
  if (nein) {
    v.abgelehnt = std::move(nein);
    return v;
  }
  auto teile = segmente(a.pfad);
  const std::string methode = a.methode == "HEAD" ? "GET" : a.methode;
  bool pfad_bekannt = false;
  std::string id, name;
  // The methods the path has, for the Allow header of a 405.
  std::string erlaubt;
  for (const auto& r : routen_) {
    std::string i, n;
    if (!passt_muster(r.teile, teile, &i, &n)) continue;
    pfad_bekannt = true;
    if (r.methode == methode) {
      v.route = &r;
      id = i;
      name = n;
      break;
    }
    if (erlaubt.find(r.methode) == std::string::npos)
      erlaubt += (erlaubt.empty() ? "" : ", ") + r.methode + (r.methode == "GET" ? ", HEAD" : "");
  }
  if (!v.route) {
    v.abgelehnt = leer(pfad_bekannt ? 405 : 404);
    if (pfad_bekannt) v.abgelehnt->kopf.emplace_back("Allow", erlaubt);
    return v;
  }
  const Route& r = *v.route;
  if (r.muster.find("{id}") != std::string::npos) {
    auto zahl = zahl::ganz_lesen(id);
    if (!zahl) {
      v.abgelehnt = text_antwort(400, "Ungültige Zahl im Pfad");
      return v;
    }
    a.id = *zahl;
  }
  a.name = name;
  if (r.query_passt && (!query_eindeutig(a) || !r.query_passt(a))) {
    v.abgelehnt = text_antwort(400, "Ungültige Abfrage");
    return v;
  }
  bool json_noetig = r.koerper == Koerper::json_wert || r.koerper == Koerper::json_satz ||
                     (r.koerper == Koerper::json_freiwillig && a.kopf.count("Content-Type"));
  if (json_noetig) {
    auto ct = a.kopf_wert("Content-Type");
    if (!ct || !ist_json_typ(*ct)) {
      v.abgelehnt = kein_json_typ();
      return v;
    }
  }
  bool hat_koerper = !laenge || *laenge > 0;
  if (hat_koerper && a.kopf.count("Content-Encoding")) {
    v.abgelehnt = text_antwort(415, "Komprimierte Anfragen werden nicht angenommen");
    return v;
  }
  if (laenge && *laenge > r.limit) {
    v.abgelehnt = zu_gross();
    return v;
  }
  return v;
}

namespace {

// Reads the body as the route asks into a.daten; an answer refuses it.
std::optional<Antwort> koerper_lesen(const Route& r, Anfrage& a) {
  if (a.koerper.size() > r.limit) return zu_gross();
  bool json_lesen = r.koerper == Koerper::json_wert || r.koerper == Koerper::json_satz ||
                    (r.koerper == Koerper::json_freiwillig && a.kopf.count("Content-Type"));
  if (json_lesen && !a.hat_daten) {
    // The JSON library takes a NUL byte for the end of its input and would
    // ignore whatever follows; JSON text never holds one.
    if (a.koerper.find('\0') != std::string::npos) return json_unlesbar("NUL byte in the text");
    // The value takes many times the bytes of its text (an empty array in
    // an array: three bytes of text, some sixty in memory), so it is built
    // within the memory budget of bodies.
    jsontext::Speicher speicher;
    if (a.kasse) speicher = [&](std::size_t n) { return a.kasse->nehmen(n); };
    const jsontext::Speicher* grenze = a.kasse ? &speicher : nullptr;
    // Any value is taken as it stands; a record must not name a field twice.
    jsontext::Gelesen gelesen = r.koerper == Koerper::json_wert ? jsontext::lesen_mit_grund(a.koerper, grenze)
                                                                : jsontext::lesen_genau(a.koerper, grenze);
    auto buchung = std::make_shared<Buchung>(a.kasse, gelesen.gebucht);
    if (gelesen.zu_gross) return ausgelastet();
    if (!gelesen.wert) return json_unlesbar(gelesen.fehler);
    if (r.koerper != Koerper::json_wert) {
      bool passt = r.passt ? r.passt(*gelesen.wert) : gelesen.wert->is_object();
      if (gelesen.doppelt || !passt) return text_antwort(422, "JSON passt nicht zur Anfrage");
    }
    a.daten = std::move(*gelesen.wert);
    a.daten_buchung = std::move(buchung);
    a.hat_daten = true;
  }
  return std::nullopt;
}

}  // namespace

Antwort Routen::ausfuehren(const Route& r, Anfrage& a) const {
  if (auto nein = koerper_lesen(r, a)) return std::move(*nein);
  // A request that begins during a demo stays bound to it.
  Zustand kopie = zustand_fuer(a);
  Antwort antwort = sicher([&] { return r.handler(kopie, a); });
  // The value goes before the answer does, and with it its share of the
  // memory budget, so a client that sends its next request at once finds
  // the budget as it was.
  a.daten = nullptr;
  a.daten_buchung.reset();
  return antwort;
}

std::optional<Antwort> Routen::versuchen(const Route& r, Anfrage& a) const {
  // Reading a large body would hold up every other connection of the loop.
  if (!r.versuch || a.koerper.size() > VERSUCH_GROESSTER_KOERPER) return std::nullopt;
  if (auto nein = koerper_lesen(r, a)) return nein;
  Zustand kopie = zustand_fuer(a);
  std::optional<Antwort> antwort;
  bool gelaufen = false;
  Antwort fehler = sicher([&] {
    antwort = r.versuch(kopie, a);
    gelaufen = true;
    return Antwort{};
  });
  // A try that failed answers like a handler that failed.
  if (!gelaufen) return fehler;
  return antwort;
}

Antwort Routen::behandeln(Anfrage a) const {
  std::optional<std::size_t> laenge = a.koerper.size();
  Vorpruefung v = vorpruefen(a, laenge);
  Antwort antwort = v.abgelehnt ? std::move(*v.abgelehnt) : ausfuehren(*v.route, a);
  if (a.methode == "HEAD") antwort.inhalt.clear();
  return antwort;
}

}  // namespace http
