#pragma once
// The one way a page enters the program, whoever brings it (the upload, the
// agent API, the MCP material tool).
#include <cstdint>
#include <filesystem>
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
// for a file that cannot be written (no row then); 404 for a child, subject
// or exam that does not exist (checked before the file is written, and
// again with the insert); 500 when the row cannot be inserted otherwise
// (the file is removed again); 404 when the page is gone before it is read
// back.
nlohmann::json quelle_aufnehmen(const Zustand& z, std::int64_t kind_id, std::optional<std::int64_t> fach_id,
                                std::optional<std::int64_t> pruefung_id, const std::string& name,
                                std::string_view inhalt);
// The same for bytes already in a file in the sources folder of the real
// file, named like the intake's own temporary files: renamed into place
// (copied across file systems); the file stays where it is when the intake
// refuses.
nlohmann::json quelle_aufnehmen_datei(const Zustand& z, std::int64_t kind_id, std::optional<std::int64_t> fach_id,
                                      std::optional<std::int64_t> pruefung_id, const std::string& name,
                                      const std::filesystem::path& teil);

// At start, before any request: removes what intakes cut off by a crash
// left in the sources folder of the real file, when that folder carries
// this database's marker (made by the program). Only names this program
// makes: temporary files (".<name>.teil") and page files with their
// previews ("<uid>.<ending>", "<uid>-vorschau.jpg") that no page row names.
// Any other file stays, and so does every file a row names.
void reste_entfernen(const Zustand& z);
