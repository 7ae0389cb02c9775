#pragma once
// Small helpers several modules share: the settings table, identifiers and
// time texts, the comparison of short answers, and the page files in the
// sources folder.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "basis/datum.hpp"
#include "store/db.hpp"
#include "store/store.hpp"

struct Zustand;

namespace store {

// Settings: text values by key; a missing row is "not set".
std::optional<std::string> einstellung(db::Verbindung& v, const std::string& schluessel);
void einstellung_setzen(db::Verbindung& v, const std::string& schluessel, const std::string& wert);

// Random UUID (version 4), lower-case, 36 characters.
std::string uid();

// `n` random bytes from the system's source as lower-case hexadecimal
// (2n characters).
std::string zufall_hex(std::size_t n);

// Local wall-clock time stamp "%Y-%m-%dT%H:%M:%S".
std::string jetzt();

}  // namespace store

// Whether two short answers are equal after normalising: lower-cased, white
// space collapsed, dots and double quotes stripped from both ends.
bool gleich(std::string_view a, std::string_view b);

// The sources folder of the database the work began on (Zustand::sitzung):
// the database's own page folder, or the demo's for work of a demo.
std::filesystem::path quellen_ordner(const Zustand& z);
// The same folder, created (and marked as this database's) when missing;
// throws db::Fehler.
std::filesystem::path quellen_ordner_anlegen(const Zustand& z);

// Name of the preview image of a page file.
std::string vorschau_name(const std::string& datei);
// The most a preview (a JPEG of at most 1568 pixels a side) may take when
// read back: a larger file in its place is none of ours.
inline constexpr std::size_t VORSCHAU_MAX = 16u << 20;

// Removes a page file and its preview from the current sources folder;
// failures are ignored. Names that are not plain file names are refused.
void dateien_entfernen(const Zustand& z, const std::string& datei);

// The error to answer when a page file could not be written (logged with
// `fehler`): a folder the program may not write to is named as such, any
// other failure asks whether the disk is full.
inline constexpr const char* ORDNER_SCHREIBGESCHUETZT =
    "Die Seite ließ sich nicht speichern: In den Datenordner kann Quarzmolch nicht schreiben.";
store::Fehler speicherfehler(const std::error_code& fehler);
store::Fehler speicherfehler(const std::string& fehler, std::error_code grund = {});

// Whether a name is a plain file name: not empty, no "/", no NUL, not "." or "..".
bool einfacher_name(std::string_view name);
