#pragma once
// The card box: vocabulary cards (an English word with its German meaning)
// and spelling cards (a word to write correctly, with an optional example
// sentence), kept per child in the table `vokabeln`.
//
// `vokabel_anlegen` is the one way a card comes into the box, whoever makes
// it (card page, import, answer grading, agents, released material). Words
// are unique per child and kind as exact, trimmed text. Practice lives in
// vokabeln_abfrage, the import in vokabeln_import.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <utility>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/db.hpp"
#include "store/hilfen.hpp"
#include "http/http.hpp"
#include "store/zustand.hpp"

namespace store {

inline constexpr std::size_t FREMD_MAX = 120;   // characters
inline constexpr std::size_t DEUTSCH_MAX = 400;

// The SQL test whether the subject row `faecher` is the English subject:
// its ASCII-lower-cased name begins with the subject's name in German,
// Dutch, French, Italian or Spanish, or with "english" unless the child
// lives in Ireland (where English is the language of instruction).
extern const char* const ENGLISCH_BEDINGUNG;

// Inserts a card; true when it is new. An existing card stays as it is,
// except that a mistake card (quelle "fehler") sends it back to stage 0,
// due on `faellig`, with the new hint. Throws Ungueltig for an empty word
// (or empty meaning of a vocabulary card) and for over-long texts, and
// Datenbank for every SQLite failure.
bool vokabel_anlegen(db::Verbindung& v, std::int64_t kind_id, std::optional<std::int64_t> fach_id,
                     const std::string& art, const std::string& fremd, const std::string& deutsch,
                     const std::string& quelle, const std::string& hinweis, Datum faellig);

// Sets "fremd" and then "deutsch" of a card from the non-blank text members
// of `aenderung`; everything else is ignored. No length limits here.
void vokabel_aendern(db::Verbindung& v, std::int64_t id, const nlohmann::json& aenderung);

// The child's first subject (by sortierung) of the language of instruction,
// or of English.
std::optional<std::int64_t> deutsch_fach(db::Verbindung& v, std::int64_t kind_id);
std::optional<std::int64_t> englisch_fach(db::Verbindung& v, std::int64_t kind_id);

// Whether a subject is the English subject; false for an unknown id.
bool ist_englisch(db::Verbindung& v, std::int64_t fach_id);

// {gesamt, faellig, sicher} of a child's cards of one kind ("vokabel" or
// "rechtschreibung"): all cards, cards due today or earlier, cards at stage 5
// or higher.
nlohmann::json vokabel_zahlen(db::Verbindung& v, std::int64_t kind_id, const std::string& art, Datum heute);

using Paar = std::pair<std::string, std::string>;  // fremd, deutsch

// Splits a line at the first separator present, by priority "=", tab,
// " – ", " - ", ";"; the parts are not trimmed.
std::optional<Paar> zeile_teilen(std::string_view zeile);

// Inserts the pairs (quelle "manuell", empty hint); (neu, ignoriert).
// Refused pairs count as ignored, including constraint failures such as an
// unknown child; any other database failure ends the loop with Datenbank.
std::pair<std::int64_t, std::int64_t> vokabeln_paare(db::Verbindung& v, std::int64_t kind_id,
                                                     std::optional<std::int64_t> fach_id, const std::string& art,
                                                     const std::vector<Paar>& paare, Datum faellig);

// The pairs of a pasted list: one per non-empty line, trimmed (no comma
// split, no header).
std::vector<Paar> liste_paare(std::string_view liste);

}  // namespace store

// Pairs inserted per transaction: a commit (and its sync) for every card
// made a long list take minutes; all of them in one held lock made every
// other request wait as long.
inline constexpr std::size_t KARTEN_JE_SCHRITT = 250;

// Inserts the pairs like store::vokabeln_paare, KARTEN_JE_SCHRITT at a time,
// each step in one transaction under the database lock, which other work
// gets in between. Steps already committed stay when a later one fails.
std::pair<std::int64_t, std::int64_t> vokabeln_schrittweise(const Zustand& z, std::int64_t kind_id,
                                                            std::optional<std::int64_t> fach_id,
                                                            const std::string& art,
                                                            const std::vector<store::Paar>& paare, Datum faellig);

// The card kind of a request: exactly "rechtschreibung" in the query, else
// "vokabel".
std::string vokabel_art(const http::Anfrage& a);
// Whether the query string is readable as the card-kind record.
bool vokabel_art_passt(const http::Anfrage& a);
// The subject new cards of that kind belong to.
std::optional<std::int64_t> vokabel_fach(db::Verbindung& v, std::int64_t kind_id, const std::string& art);

// GET /api/kinder/{id}/vokabeln: {"liste": cards, "zahlen": counts}.
http::Antwort vokabeln(const Zustand& z, const http::Anfrage& a);
// POST /api/kinder/{id}/vokabeln: one card, or a pasted list in "liste".
http::Antwort vokabeln_neu(const Zustand& z, const http::Anfrage& a);
bool neue_vokabel_passt(const nlohmann::json& koerper);
// PATCH and DELETE /api/vokabeln/{id}: 204 also for unknown ids.
http::Antwort vokabel_aendern(const Zustand& z, const http::Anfrage& a);
http::Antwort vokabel_loeschen(const Zustand& z, const http::Anfrage& a);
