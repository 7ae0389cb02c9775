#pragma once
// The one way a page enters the program, whoever brings it (the upload, the
// agent API, the MCP material tool).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/zustand.hpp"

// The nine file endings a page may have (lower case).
bool endung_erlaubt(const std::string& endung);

// Checks the name's ending and that the bytes are not empty, writes them to
// the sources folder under a new name of its own (uid and ending; through a
// temporary file and a rename), inserts the page in status "erkennen",
// starts its processing in the background and answers the page as
// store::quelle reads it. A name ending in ".txt" (any case) is read as
// plain UTF-8 text, every other page goes to text recognition.
//
// Throws store::Fehler: 400 for an ending that is not allowed ("„<name>“
// wird nicht unterstützt. …"), for empty bytes ("Die Datei ist leer.") and
// for a file that cannot be written (no row then); 500 when the row cannot
// be inserted, e.g. for an unknown child, subject or exam (the file is
// removed again); 404 when the page is gone before it is read back.
nlohmann::json quelle_aufnehmen(const Zustand& z, std::int64_t kind_id, std::optional<std::int64_t> fach_id,
                                std::optional<std::int64_t> pruefung_id, const std::string& name,
                                std::string_view inhalt);
