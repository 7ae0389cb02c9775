#pragma once
// Pairing of devices: the six-digit code, the pairing page and endpoint,
// the device rows, and the overview of remote access the settings show.
#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "store/db.hpp"
#include "store/zustand.hpp"

namespace store {
// INSERT of a paired device with `erstellt` = now; the number of rows added.
std::int64_t geraet_anlegen(db::Verbindung& v, const std::string& name, const std::string& token_hash);
// Moves `zuletzt` of the device with this token hash to now; true when the
// hash belongs to a paired device.
bool geraet_pruefen(db::Verbindung& v, const std::string& token_hash);
}  // namespace store

namespace fern {

inline constexpr const char* TEXT_CODE =
    "Der Code stimmt nicht oder ist abgelaufen. Am Mac unter Einstellungen → iPad und iPhone einen neuen Code anzeigen lassen.";
// Said to an address that has used up its wrong entries, with the minutes it
// must still wait: a fresh code would be refused as well.
inline constexpr const char* TEXT_GESPERRT_VOR = "Von diesem Gerät kamen zu viele falsche Codes. Bitte ";
inline constexpr const char* TEXT_GESPERRT_NACH = " Min. warten und dann den Code vom Mac nochmal eingeben.";
inline constexpr int CODE_GUELTIG_SEK = 900;
inline constexpr std::uint32_t FEHLVERSUCHE_HOECHSTENS = 5;
// Wrong codes one peer address may enter within the validity of a code,
// across codes; beyond it that address is refused until older ones age out.
inline constexpr std::size_t FEHLER_JE_GERAET = 10;

// The monotonic clock of codes; tests move it forward.
std::chrono::steady_clock::time_point uhr();
void uhr_vorstellen(std::chrono::seconds um);

// The remote-access overview (store::Fehler when the database fails).
nlohmann::json uebersicht_json(const Zustand& z);

// Record fit of POST /api/koppeln: `code` text, `name` text or null.
bool koppeln_passt(const nlohmann::json& j);

http::Antwort koppeln_seite(const Zustand&, const http::Anfrage&);
http::Antwort koppeln(const Zustand& z, const http::Anfrage& a);
http::Antwort uebersicht(const Zustand& z, const http::Anfrage& a);
http::Antwort neuer_code(const Zustand& z, const http::Anfrage& a);
http::Antwort geraet_entfernen(const Zustand& z, const http::Anfrage& a);

}  // namespace fern
