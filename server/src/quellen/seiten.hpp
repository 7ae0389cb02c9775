#pragma once
// Source pages in the store: the page row object and the single page with
// its learning units, creating, changing and deleting a page, and the status
// and text writes of the processing. A page is answered the same way
// everywhere: the row object in lists, the single object (with `text`, `ki`
// and the array of its units) for one page. The stored file name, the uid
// and the change time never appear in an answer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/db.hpp"

namespace store {

// The child's pages, newest first; with a subject only those of it.
nlohmann::json quellen(db::Verbindung& v, std::int64_t kind_id, std::optional<std::int64_t> fach_id);
// One page with its units; 404 "Seite nicht gefunden".
nlohmann::json quelle(db::Verbindung& v, std::int64_t id);
// The stored file name of a page; nothing for a missing page, a missing
// name, or a name that is not a plain file name (so no path ever leaves the
// sources folder).
std::optional<std::string> quelle_datei(db::Verbindung& v, std::int64_t id);

// NichtGefunden("Kind", "Fach" or "Prüfung") for the first id that has no
// row: a page may belong only to what exists (another child's subject or
// exam is allowed).
void quelle_ziel_pruefen(db::Verbindung& v, std::int64_t kind_id, std::optional<std::int64_t> fach_id,
                         std::optional<std::int64_t> pruefung_id);

// Inserts a page in status "erkennen" after quelle_ziel_pruefen; the title
// is the stem of `name`. Returns its id.
std::int64_t quelle_anlegen(db::Verbindung& v, std::int64_t kind_id, std::optional<std::int64_t> fach_id,
                            std::optional<std::int64_t> pruefung_id, const std::string& name,
                            const std::string& datei, const std::string& uid);

// Applies `fach_id` (a whole number sets, anything else clears) and a
// non-blank `titel` of an object, then answers the page.
nlohmann::json quelle_aendern(db::Verbindung& v, std::int64_t id, const nlohmann::json& aenderung);
// Deletes a page with its units; answers its stored file name (checked like
// quelle_datei). 404 "Seite nicht gefunden".
std::optional<std::string> quelle_loeschen(db::Verbindung& v, std::int64_t id);

// Pages left in "erkennen" or "strukturieren": (id, status).
std::vector<std::pair<std::int64_t, std::string>> unterbrochene(db::Verbindung& v);
void quelle_status(db::Verbindung& v, std::int64_t id, const std::string& status,
                   const std::optional<std::string>& fehler);
// Stores the page's text and confidence and moves it to "strukturieren".
void quelle_text_setzen(db::Verbindung& v, std::int64_t id, const std::string& text, double sicherheit);

// What the AI step needs of a page. 404 "Seite nicht gefunden".
struct FuerKi {
  std::string text;
  std::optional<std::string> datei;  // checked like quelle_datei
  bool mit_bild = false;
  std::optional<std::string> fach;
};
FuerKi quelle_fuer_ki(db::Verbindung& v, std::int64_t id);

// For a re-run: "erkennen" when the page has no text and is not a text page
// (so it is recognised again instead of sending empty text to the AI), else
// "strukturieren"; the error is cleared. Nothing for an id without page.
std::optional<std::string> quelle_neu_setzen(db::Verbindung& v, std::int64_t id);

}  // namespace store

// Name rules of an uploaded page, on the last path component of the name
// (a trailing "/" ignored, "." and ".." no component): the lower-cased text
// after its last "." unless that "." comes first ("" without one), and the
// stem before it.
std::string name_endung(std::string_view name);
std::string name_titel(std::string_view name);
// Whether a page of this name is read as plain text (".txt" in any case).
bool ist_textseite(std::string_view name);
