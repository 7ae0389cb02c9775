#pragma once
// School holidays of a child's country and region, and the regions of a
// country, from the public OpenHolidays REST API. Both replies are cached in
// the settings table (holidays a week, regions a month); without a network an
// outdated copy is shown instead.
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "store/zustand.hpp"

namespace ferien {

using json = nlohmann::json;

// Largest reply accepted from the service.
inline constexpr std::size_t GRENZE = 4u * 1024 * 1024;

inline constexpr const char* NICHT_LADBAR =
    "Die Schulferien lassen sich gerade nicht laden. Besteht eine Internetverbindung?";

// The time limit of one download (12 s); tests shorten it.
void zeitlimit_festlegen(std::chrono::milliseconds grenze);

// GET of `pfad` (beginning with "/") at the service (MW_FERIEN_URL of the
// settings, else the public address): the parsed JSON reply,
// or the client's description of the failure (for the log, never for people).
// Transport failures, HTTP error statuses and bodies that are not JSON fail.
std::variant<json, std::string> holen(const Konfiguration& k, const std::string& pfad);

// The reply array under the cache key: the cached copy while younger than
// `max_tage`, else a fresh download (stored with today's date), else the
// outdated copy; without any copy NICHT_LADBAR (400). Throws store::Fehler.
json gespeichert(const Zustand& z, const std::string& schluessel, const std::string& pfad,
                 std::int64_t max_tage);

// Whether a school-holiday entry applies to the region.
bool gilt(const json& eintrag, const std::string& region);

// The display name of an entry's `name` array in the language ("" if none).
std::string name(const json& namen, const std::string& sprache);

// GET /api/kinder/{id}/ferien[?sprache=]
http::Antwort fuer_kind(const Zustand& z, const http::Anfrage& a);
// GET /api/ferien/regionen?land=[&sprache=]
http::Antwort regionen(const Zustand& z, const http::Anfrage& a);
// The query of a child's holidays: `sprache` is optional, any text.
bool ferien_frage_passt(const http::Anfrage& a);
// The query of the region list needs `land`.
bool regionen_frage_passt(const http::Anfrage& a);

}  // namespace ferien
