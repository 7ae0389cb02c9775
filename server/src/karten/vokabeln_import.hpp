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

#include "karten/vokabeln.hpp"
#include "store/db.hpp"
#include "store/hilfen.hpp"
#include "http/http.hpp"
#include "store/zustand.hpp"

namespace store {

inline constexpr std::size_t IMPORT_MAX = 2000;  // pairs per file

// The word pairs of a file. Ungueltig with the message for the user when it
// cannot be read, holds no words or more than IMPORT_MAX pairs.
std::vector<Paar> tabelle_lesen(std::string_view bytes);

}  // namespace store

// POST /api/kinder/{id}/vokabeln/datei: {"ignoriert", "neu", "zeilen"}.
http::Antwort vokabeln_datei(const Zustand& z, const http::Anfrage& a);
