#pragma once
// Subjects: each child's own list of school subjects, the ten-colour
// palette, and the default subjects a new child receives (one list per
// country, for Switzerland and Belgium also per language, and per school
// level). Flags are accepted only as JSON booleans and answered as 0/1.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "http/http.hpp"
#include "store/zustand.hpp"

namespace store {

inline constexpr const char* PALETTE[10] = {"#e5484d", "#3e63dd", "#0b8173", "#46a758", "#8e4ec6",
                                            "#f76b15", "#a18072", "#0090ff", "#d6409f", "#12a594"};
// Colour of a subject created without one (not in the palette).
inline constexpr const char* FACH_FARBE = "#6c6c72";

// The subject object's columns.
inline constexpr const char* FACH_SELECT = "SELECT id,name,farbe,mit_bild,aktiv FROM faecher";
inline constexpr const char* FACH_EINFUEGEN =
    "INSERT INTO faecher(uid,kind_id,name,farbe,mit_bild,sortierung) VALUES(?,?,?,?,?,?)";

struct StandardFach {
  std::string name;
  bool mit_bild = false;
};

// The default subjects for a new child, in order. The language matters only
// for CH and BE ("fr", "it", compared exactly); a code that is not one of
// the ten countries gets the Austrian list for stages 5 to 8.
std::vector<StandardFach> standard_faecher(const std::string& land, const std::string& sprache,
                                           std::int64_t stufe);

// Last primary stage of a country: 4 (AT, DE), 5 (FR, IT), else 6.
int grundstufe(const std::string& land);

nlohmann::json fach_anlegen(db::Verbindung& v, const nlohmann::json& koerper);
nlohmann::json fach_aendern(db::Verbindung& v, std::int64_t id, const nlohmann::json& koerper);
// Refused while pages refer to the subject; an unknown id is no error.
void fach_loeschen(db::Verbindung& v, std::int64_t id);

}  // namespace store

http::Antwort faecher(const Zustand& z, const http::Anfrage& a);
http::Antwort fach_anlegen(const Zustand& z, const http::Anfrage& a);
http::Antwort fach_aendern(const Zustand& z, const http::Anfrage& a);
http::Antwort fach_loeschen(const Zustand& z, const http::Anfrage& a);
