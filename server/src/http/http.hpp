#pragma once
// The route table and the dispatch rules shared by both listeners:
// 404/405 with empty bodies, HEAD as GET, the readers of path parameters,
// query strings and JSON bodies with their 400/415/422 answers, per-route
// body limits (413), and the wrapper that turns every handler failure into
// an answer without exception text. server.cpp puts this on cpp-httplib;
// tests call `behandeln` directly.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/store.hpp"
#include "store/zustand.hpp"

namespace http {

using json = nlohmann::json;

struct OhneGross {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Kopfzeilen = std::multimap<std::string, std::string, OhneGross>;

inline constexpr std::size_t LIMIT_STANDARD = 2 * 1024 * 1024;
inline constexpr std::size_t LIMIT_STOFF = 30 * 1024 * 1024;
inline constexpr std::size_t LIMIT_QUELLEN = 80 * 1024 * 1024;
// Routes open to unpaired devices on the home network.
inline constexpr std::size_t LIMIT_OFFEN = 4 * 1024;

// A body the transport wrote to a temporary file while it arrived. The file
// is removed with this object unless a handler has moved it away.
struct Koerperdatei {
  explicit Koerperdatei(std::filesystem::path p) : pfad(std::move(p)) {}
  ~Koerperdatei();
  Koerperdatei(const Koerperdatei&) = delete;
  Koerperdatei& operator=(const Koerperdatei&) = delete;
  std::filesystem::path pfad;
};

// The memory budget the transport gives a request for the value its body is
// read into: `nehmen` takes bytes (false when they do not fit), `geben`
// returns them.
struct Speicherkasse {
  std::function<bool(std::size_t)> nehmen;
  std::function<void(std::size_t)> geben;
};

// Bytes taken from a Speicherkasse, returned when this goes.
class Buchung {
 public:
  Buchung(std::shared_ptr<const Speicherkasse> kasse, std::size_t n) : kasse_(std::move(kasse)), n_(n) {}
  ~Buchung() {
    if (kasse_ && n_) kasse_->geben(n_);
  }
  Buchung(const Buchung&) = delete;
  Buchung& operator=(const Buchung&) = delete;

 private:
  std::shared_ptr<const Speicherkasse> kasse_;
  std::size_t n_;
};

struct Anfrage {
  std::string methode;
  std::string pfad;                              // percent-decoded, without query
  std::multimap<std::string, std::string> query;  // decoded
  Kopfzeilen kopf;
  std::string koerper;
  // Set instead of `koerper` for a route with `koerper_ordner`.
  std::shared_ptr<Koerperdatei> datei;
  bool loopback = true;  // false on the home-network listener
  std::string gegenueber;  // the peer's address as text ("" in tests that build requests)
  // The database that was live when the head arrived (Zustand::sitzung):
  // the request works there to its end, its body file included. Set by
  // Routen::vorpruefen.
  std::optional<std::uint64_t> sitzung;
  // Why a body that was to be written to a file as it arrived could not be
  // (a full disk); the body is then missing and the handler says so.
  std::error_code koerper_fehler;
  // Set by the transport: the JSON body's value is built within it. Without
  // one (tests that build requests) the value is not bounded.
  std::shared_ptr<const Speicherkasse> kasse;

  // Filled by the dispatcher before the handler runs.
  std::int64_t id = 0;         // the {id} parameter, when the route has one
  std::string name;            // the {name} parameter
  std::shared_ptr<Buchung> daten_buchung;  // what `daten` took of `kasse`; outlives `daten`
  json daten;                  // the JSON body (null without one)
  bool hat_daten = false;
  bool fern_geraet = false;    // request of a paired device on the home listener

  std::optional<std::string> kopf_wert(const std::string& name) const;  // first header
  std::optional<std::string> query_wert(const std::string& name) const;  // first value
};

struct Antwort {
  int status = 200;
  std::string typ;     // Content-Type; empty for an empty body
  std::string inhalt;
  std::vector<std::pair<std::string, std::string>> kopf;
};

Antwort json_antwort(const json& wert, int status = 200);
Antwort leer(int status = 204);
// `{"fehler": text}` with the error's status; logs "Datenbank: " for that kind.
Antwort fehler_antwort(const store::Fehler& f);
// Plain-text rejection of the readers (no `fehler` key).
Antwort text_antwort(int status, std::string text);
// The readers' refusals of a body. MCP clients see these texts (the bridge
// passes a refusal on as "Quarzmolch: <status> <text>"), so they are worded
// as such clients know them from other servers.
Antwort kein_json_typ();                                  // 415
Antwort zu_gross();                                       // 413
Antwort ausgelastet();                                    // 503: no memory left for bodies or their values
Antwort json_unlesbar(const std::string& beschreibung);  // 400, with the reader's description

using Handler = std::function<Antwort(const Zustand&, const Anfrage&)>;

enum class Koerper {
  keiner,
  roh,            // raw bytes, any content type
  json_wert,      // any valid JSON value (415 without a JSON content type)
  json_satz,      // a JSON record: `passt` decides its fit (422), duplicate keys are 422
  json_freiwillig // like json_satz, but no Content-Type header means no body
};

// Bodies up to this size may be parsed on the event loop for a route's
// `versuch`: what an honest read-only tool call sends, a few hundred bytes.
// Anything larger is parsed on a worker, so no sender can hold up the loop.
inline constexpr std::size_t VERSUCH_GROESSTER_KOERPER = 4 * 1024;

struct Route {
  std::string methode;
  std::string muster;
  Handler handler;
  Koerper koerper = Koerper::keiner;
  std::function<bool(const json&)> passt;                // record fit; empty: any object
  std::function<bool(const Anfrage&)> query_passt;       // query record fit; empty: anything
  std::size_t limit = LIMIT_STANDARD;
  // Raw bodies of this route are written to a temporary file in this folder
  // while they arrive (`Anfrage::datei`), not held in memory.
  std::function<std::filesystem::path(const Zustand&)> koerper_ordner;
  // Handlers that may wait for minutes (an AI call, text recognition) run on
  // threads of their own, so they never take a thread from ordinary routes.
  bool dauert_lang = false;
  // Handlers that only assemble bytes already in memory (no database, no
  // file, no network) run on the event loop itself: handing them to a worker
  // would cost more than they do.
  bool sofort = false;
  // A first try on the event loop for handlers whose work is usually short
  // but may have to wait (the database is busy): it answers only when it
  // need not wait, else it returns nothing and `handler` runs on a worker.
  std::function<std::optional<Antwort>(const Zustand&, const Anfrage&)> versuch;

  std::vector<std::string> teile;  // the pattern's segments, filled by Routen::hinzu
};

// Result of the checks that need no body.
struct Vorpruefung {
  std::optional<Antwort> abgelehnt;  // answer at once
  const Route* route = nullptr;      // the matched route otherwise
  // Neither: the guard has to look into the database, and the caller may
  // not wait for it. Checked again where waiting is allowed (a worker).
  bool spaeter = false;
};

// What the guard of the home-network listener decides: refused with an
// answer, let on (it may mark the request as one of a paired device), or,
// when it may not wait and would have to look into the database, not yet.
struct Urteil {
  std::optional<Antwort> nein;
  bool spaeter = false;
};
using Waechter = std::function<Urteil(const Zustand&, Anfrage&, bool darf_warten)>;

class Routen {
 public:
  explicit Routen(Zustand z) : z_(std::move(z)) {}

  // Requests that do not come through the loopback listener pass this guard
  // first; without one they are refused.
  void waechter_setzen(Waechter w) { waechter_ = std::move(w); }

  Route& hinzu(Route r);
  Route& get(std::string muster, Handler h);
  Route& post(std::string muster, Handler h, Koerper k = Koerper::keiner);
  Route& put(std::string muster, Handler h, Koerper k = Koerper::json_wert);
  Route& patch(std::string muster, Handler h, Koerper k = Koerper::json_wert);
  Route& del(std::string muster, Handler h);

  // Guard, 404, 405, {id}, query, content type, content encoding and the
  // declared length; fills a.id / a.name, and a.sitzung when it is not set
  // yet. `laenge` is the declared body length. Without `darf_warten` (the
  // event loop) a guard that would have to wait for the database answers
  // `spaeter` instead.
  Vorpruefung vorpruefen(Anfrage& a, std::optional<std::size_t> laenge, bool darf_warten = true) const;

  // Reads the body as the route asks and runs its handler with a copy of the
  // state. Never throws.
  Antwort ausfuehren(const Route& r, Anfrage& a) const;

  // The route's `versuch` with the body read as for `ausfuehren`; nothing
  // when it declines (the body stays read for `ausfuehren`) or the body is
  // larger than VERSUCH_GROESSTER_KOERPER. Never throws.
  std::optional<Antwort> versuchen(const Route& r, Anfrage& a) const;

  // Both steps in one, for requests whose body is already read.
  Antwort behandeln(Anfrage a) const;

  const Zustand& zustand() const { return z_; }
  // A copy of the state bound to the database the request began on.
  Zustand zustand_fuer(const Anfrage& a) const;
  std::size_t groesstes_limit() const;

 private:
  Zustand z_;
  std::vector<Route> routen_;
  Waechter waechter_;
};

// Runs a handler body with the common failure rules: store::Fehler becomes
// its answer, anything else "Interner Fehler: " in the log and the generic
// message with 400.
Antwort sicher(const std::function<Antwort()>& arbeit);

// The loopback guard: Host must name this machine; state-changing requests
// with a foreign Origin are refused. The Origin must name the port the
// request went to (Host's), so that no page of another local server passes;
// only /mcp takes any port.
std::optional<Antwort> loopback_waechter(const Anfrage& a);
// Scheme http, host 127.0.0.1, localhost or [::1]; with `port`, only that port
// (the scheme's 80 when the Origin names none).
bool origin_erlaubt(const std::string& origin, std::optional<unsigned> port = std::nullopt);

// Media type of a JSON body: application/json or application/<x>+json.
bool ist_json_typ(const std::string& content_type);

// Sets path and query of a request from a request target ("/a/b?x=1&y=%20"):
// the path percent-decoded, the query form-decoded ("+" is a space).
void ziel_setzen(Anfrage& a, const std::string& ziel);
std::string prozent_dekodieren(std::string_view s, bool plus_ist_leer);

}  // namespace http
