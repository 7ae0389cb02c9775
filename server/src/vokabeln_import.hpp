#pragma once
// Filling a card box in bulk: a pasted list of lines, or an uploaded text or
// spreadsheet file (.xls, .xlsx, .xlsb, .ods, recognised by content). Both
// become word pairs that go one by one through vokabel_anlegen; every pair
// counts either as new or as ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db.hpp"
#include "hilfen.hpp"
#include "http.hpp"
#include "zustand.hpp"

namespace store {

inline constexpr std::size_t IMPORT_MAX = 2000;  // pairs per file

using Paar = std::pair<std::string, std::string>;  // fremd, deutsch

// Splits a line at the first separator present, by priority "=", tab,
// " – ", " - ", ";"; the parts are not trimmed.
std::optional<Paar> zeile_teilen(std::string_view zeile);

// The word pairs of a file. Ungueltig with the message for the user when it
// cannot be read, holds no words or more than IMPORT_MAX pairs.
std::vector<Paar> tabelle_lesen(std::string_view bytes);

// Inserts the pairs (quelle "manuell", empty hint); (neu, ignoriert).
// Refused pairs count as ignored, including constraint failures such as an
// unknown child; any other database failure ends the loop with Datenbank.
std::pair<std::int64_t, std::int64_t> vokabeln_paare(db::Verbindung& v, std::int64_t kind_id,
                                                     std::optional<std::int64_t> fach_id, const std::string& art,
                                                     const std::vector<Paar>& paare, Datum faellig);

// A pasted list: one card per non-empty line (no comma split, no header).
std::pair<std::int64_t, std::int64_t> vokabeln_einfuegen(db::Verbindung& v, std::int64_t kind_id,
                                                         std::optional<std::int64_t> fach_id,
                                                         const std::string& art, std::string_view liste,
                                                         Datum faellig);

}  // namespace store

// POST /api/kinder/{id}/vokabeln/datei: {"ignoriert", "neu", "zeilen"}.
http::Antwort vokabeln_datei(const Zustand& z, const http::Anfrage& a);
