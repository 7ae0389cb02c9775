#pragma once
// Access keys for agents and the one key check.
//
// A key is "qmk_" + 40 lower-case hex digits (20 random bytes), handed out
// once when an access is created or its key replaced. The table `zugaenge`
// keeps only its SHA-256 hash and the `kennung` (first 12 characters + "…"),
// by which lists and log lines name the access. No key or hash ever goes
// into a log line, an error text or a listing.
//
// Who checks keys:
//   - the agent API: `agent::zugang_mit_recht` (401/403 as store::Fehler);
//   - the MCP endpoint and the home-network guard: `agent::zugang`, which
//     answers an access or nothing and leaves the refusal to the caller
//     (they answer `agent::TEXT_UNBEFUGT`, without the header hint).
// `heimnetz` is not judged here; only the home-network guard judges it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "store/db.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"
#include "store/zustand.hpp"

// A checked access, held by the request that made it; never stored or sent.
struct Zugang {
  std::int64_t id = 0;
  std::string name;
  std::string kennung;
  std::vector<std::string> rechte;
  bool heimnetz = false;

  // Exact, case-sensitive membership.
  bool darf(std::string_view recht) const;

  // The identity an access row object describes (for the self-test, which
  // has no key): non-text name/kennung → "", only the text items of
  // `rechte`, heimnetz only for JSON true.
  static Zugang aus_zeile(std::int64_t id, const nlohmann::json& zeile);
};

namespace zugaenge {

using json = nlohmann::json;

struct Recht {
  const char* id;
  const char* text;
};

// The four rights in their fixed order; every stored and shown list of
// rights follows it.
inline constexpr std::array<Recht, 4> RECHTE{{
    {"read", "Lesen: Kinder, Fächer, Stoff, Prüfungen und Lernstand"},
    {"material.write", "Stoff schicken (wartet unter „Stoff“ auf eure Freigabe)"},
    {"exam.write", "Prüfungen eintragen"},
    {"vocabulary.write", "Vokabeln hinzufügen"},
}};

inline constexpr std::size_t SCHLUESSEL_LAENGE = 44;
inline constexpr std::string_view PRAEFIX = "qmk_";

// A value, or the failure text of a broken rule or a failed statement.
// Callers that answer HTTP turn the text into 400 (`oder_400`).
template <class T>
class Ergebnis {
 public:
  Ergebnis(T wert) : inhalt_(std::in_place_index<0>, std::move(wert)) {}
  static Ergebnis fehler(std::string text) {
    Ergebnis e;
    e.inhalt_.template emplace<1>(std::move(text));
    return e;
  }
  bool ok() const { return inhalt_.index() == 0; }
  T& wert() { return std::get<0>(inhalt_); }
  const T& wert() const { return std::get<0>(inhalt_); }
  const std::string& fehlertext() const { return std::get<1>(inhalt_); }
  // The value, or store::Fehler::ungueltig(failure text).
  T oder_400() && {
    if (!ok()) throw store::Fehler::ungueltig(fehlertext());
    return std::move(wert());
  }

 private:
  Ergebnis() = default;
  std::variant<T, std::string> inhalt_;
};

struct Ok {};

// A new or replaced access: its row object and its key (shown once).
struct Neu {
  json zugang;
  std::string schluessel;
};

// "qmk_" + 40 hex digits from the system's random source, and its kennung.
std::pair<std::string, std::string> neuer_schluessel();
// Lower-case hex SHA-256 of the trimmed key.
std::string hash(std::string_view schluessel);
std::string jetzt();

// Keeps the known ids in table order (exact, untrimmed, once each) and joins
// them with ","; nothing kept → "Bitte mindestens ein Recht auswählen.".
Ergebnis<std::string> rechte_pruefen(const std::vector<std::string>& rechte);

// The last valid day for "valid n days from today": none for n <= 0, else
// today + n, but never beyond 9999-12-31.
std::optional<Datum> ablauf_aus_tagen(Datum heute, std::int64_t tage);

// Whether a stored `ablauf` refuses the key today: before today, or not a
// real day in the exact form YYYY-MM-DD. None (NULL) never expires.
bool abgelaufen(const std::optional<std::string>& ablauf, Datum heute);

// Table operations; each runs on the connection the caller holds (`mit`).
// art is "programm" or "claude".
Ergebnis<Neu> erzeugen(db::Verbindung& v, std::string_view name, std::string_view art,
                       const std::vector<std::string>& rechte, bool heimnetz,
                       std::optional<Datum> ablauf);
// New key, kennung and erstellt; clears zuletzt; keeps name, rights,
// heimnetz and ablauf.
Ergebnis<Neu> ersetzen(db::Verbindung& v, std::int64_t id);
// Succeeds also for ids without a row.
Ergebnis<Ok> widerrufen(db::Verbindung& v, std::int64_t id);
// All rows as access row objects, the Claude access first, then by erstellt.
Ergebnis<json> liste(db::Verbindung& v);
Ergebnis<std::optional<json>> eine(db::Verbindung& v, std::int64_t id);
// The Claude access's id; none when there is none or the query fails.
std::optional<std::int64_t> claude_id(db::Verbindung& v);

// The key of the first Authorization header: visible ASCII (and tab) only,
// beginning with exactly "Bearer ", the rest trimmed (may be empty).
std::optional<std::string> aus_kopf(const http::Kopfzeilen& kopf);

// The access of a key: trimmed, exactly 44 bytes and "qmk_" before the
// database is touched; looked up by hash; refused when expired (info log);
// sets zuletzt on success. Database failures count as no access.
std::optional<Zugang> pruefen(db::Verbindung& v, const std::optional<std::string>& schluessel,
                              Datum heute);
// The same in two steps, so that the hash is taken before the database is
// held: the key's hash when its form passes, then the check by that hash.
std::optional<std::string> pruefbarer_hash(const std::optional<std::string>& schluessel);
std::optional<Zugang> pruefen_nach_hash(db::Verbindung& v, const std::string& h, Datum heute);

}  // namespace zugaenge

namespace agent {

// 401 text of the agent API, and the shorter one of /mcp and the home guard.
inline constexpr const char* TEXT_UNBEFUGT_API =
    "Quarzmolch-Schlüssel fehlt, stimmt nicht oder ist abgelaufen (Authorization: Bearer …).";
inline constexpr const char* TEXT_UNBEFUGT = "Quarzmolch-Schlüssel fehlt, stimmt nicht oder ist abgelaufen.";

// The access of a request's key, or nothing (no key: no database work).
// Never throws.
std::optional<Zugang> zugang(const Zustand& z, const http::Kopfzeilen& kopf);
inline std::optional<Zugang> zugang(const Zustand& z, const http::Anfrage& a) {
  return zugang(z, a.kopf);
}

// The access when it holds `recht`; else store::Fehler Unbefugt (401,
// TEXT_UNBEFUGT_API) or Verboten (403, "Dieser Schlüssel hat das Recht
// „{recht}“ nicht.").
Zugang zugang_mit_recht(const Zustand& z, const http::Kopfzeilen& kopf, std::string_view recht);
inline Zugang zugang_mit_recht(const Zustand& z, const http::Anfrage& a, std::string_view recht) {
  return zugang_mit_recht(z, a.kopf, recht);
}

}  // namespace agent
