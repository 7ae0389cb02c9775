#pragma once
// Exams: a child's coming class tests with their topics. The body of a
// creation and of a change is read by the same function; dates are read
// forgivingly ("15.3.", "15/3/2024", "2024-3-5"), and the Austrian rule
// decides which subjects and stages can have a "Schularbeit". An exam's
// subject always belongs to the exam's child.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "store/db.hpp"
#include "store/hilfen.hpp"
#include "http/http.hpp"
#include "store/zustand.hpp"

namespace store {

// The exam object's columns; followed by PRUEFUNG_LISTE, PRUEFUNG_EINE or a
// condition of its own.
inline constexpr const char* PRUEFUNG_SELECT =
    "SELECT p.id,p.kind_id,p.fach_id,f.name AS fach,f.farbe,p.art,p.datum,p.themen AS themen_json,p.notiz "
    "FROM pruefungen p JOIN faecher f ON f.id=p.fach_id";
inline constexpr const char* PRUEFUNG_LISTE = " WHERE p.kind_id=? ORDER BY p.datum";
inline constexpr const char* PRUEFUNG_EINE = " WHERE p.id=?";

struct PruefungWerte {
  std::int64_t fach_id = 0;
  std::string art;
  std::string datum;   // "%Y-%m-%d"
  std::string themen;  // compact JSON array of strings
  std::string notiz;
};

// Reads and checks the values of an exam body, in this order: `fach_id`,
// `datum`, `themen`, then the subject, which must belong to child `kind_id`
// (404 "Fach nicht gefunden" otherwise; no child at all — the exam of a
// change does not exist — is 404 "Prüfung nicht gefunden" for an existing
// subject and 404 "Fach nicht gefunden" for an unknown one).
PruefungWerte pruefung_werte(db::Verbindung& v, const nlohmann::json& koerper,
                             std::optional<std::int64_t> kind_id);

nlohmann::json pruefung_anlegen(db::Verbindung& v, const nlohmann::json& koerper);
nlohmann::json pruefung_aendern(db::Verbindung& v, std::int64_t id, const nlohmann::json& koerper);

// "2024-3-5" (year taken literally), "15.3.24", "15/3/2024", "15.3." (this
// year, or next year when that lies 61 or more days back). Only years 0 to
// 9999 are answered: others cannot be written as a sortable date text.
std::optional<Datum> datum_lesen(std::string_view text, Datum heute);

// Whether a subject name starts with "deutsch", "englisch" or "mathe"
// (trimmed, lower-cased).
bool hat_schularbeit(const std::string& name);

}  // namespace store

http::Antwort pruefungen(const Zustand& z, const http::Anfrage& a);
http::Antwort pruefung_anlegen(const Zustand& z, const http::Anfrage& a);
http::Antwort pruefung_aendern(const Zustand& z, const http::Anfrage& a);
http::Antwort pruefung_loeschen(const Zustand& z, const http::Anfrage& a);
