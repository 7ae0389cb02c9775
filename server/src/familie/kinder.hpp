#pragma once
// Children: one record per school child with stage, country, region and the
// look of the interface. Creating a child also creates its default subjects
// in the same transaction; deleting it removes everything that hangs off it
// (by cascade) and afterwards its page files. The four validators look at
// one key of a body each and ignore a key that is missing or not a string.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/db.hpp"
#include "http/http.hpp"
#include "store/zustand.hpp"

namespace store {

// The child object's columns; followed by KIND_LISTE or KIND_EINES.
inline constexpr const char* KIND_SELECT =
    "SELECT id,name,schulstufe,farbe,thema,modus,land,region FROM kinder";
inline constexpr const char* KIND_LISTE = " WHERE archiviert=0 ORDER BY id";
inline constexpr const char* KIND_EINES = " WHERE id=?";

// The ten supported countries, in their fixed order.
inline constexpr const char* LAENDER[] = {"AT", "DE", "CH", "LU", "BE", "NL", "FR", "IT", "ES", "IE"};

// `thema` → (theme, colour); "Unbekannte Farbwelt" for a string that is no theme.
std::optional<std::pair<std::string, std::string>> thema_pruefen(const nlohmann::json& koerper);
// `modus` → "auto" | "hell" | "dunkel"; else "Unbekannte Darstellung".
std::optional<std::string> modus_pruefen(const nlohmann::json& koerper);
// `land` trimmed, ASCII case ignored → the upper-case code; else
// "Dieses Land kennt Quarzmolch noch nicht.".
std::optional<std::string> land_pruefen(const nlohmann::json& koerper);
// `region` trimmed and cut to 12 characters; never an error.
std::optional<std::string> region_pruefen(const nlohmann::json& koerper);

nlohmann::json kind_anlegen(db::Verbindung& v, const nlohmann::json& koerper);
// All changes of one request in one transaction: a refused key writes nothing.
nlohmann::json kind_aendern(db::Verbindung& v, std::int64_t id, const nlohmann::json& koerper);
// Deletes the child; answers the stored file names of its pages, which the
// caller removes once the database lock is released.
std::vector<std::string> kind_loeschen(db::Verbindung& v, std::int64_t id);

}  // namespace store

http::Antwort kinder(const Zustand& z, const http::Anfrage& a);
http::Antwort kind_anlegen(const Zustand& z, const http::Anfrage& a);
http::Antwort kind_aendern(const Zustand& z, const http::Anfrage& a);
http::Antwort kind_loeschen(const Zustand& z, const http::Anfrage& a);
// Opens the data folder in the file manager; always 204.
http::Antwort daten_zeigen(const Zustand& z, const http::Anfrage& a);
