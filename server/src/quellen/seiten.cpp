/*
 * Reads and writes page rows with SQL on the connection the caller hands in. The list and the
 * single page are built from the same column list and the same tail of counts, so they agree in
 * their shared fields. A new page starts in "erkennen"; storing its text moves it to
 * "strukturieren", and a re-run picks one of the two again. Stored file names are handed out only
 * after one common check. The name helpers work on the uploaded name alone and need no database.
 */
#include "quellen/seiten.hpp"

#include "basis/jsontext.hpp"
#include "basis/text.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"

namespace {

using json = nlohmann::json;

// Stops before FROM, so that a single page can add its text and AI columns between this part and
// ZAEHLER.
const std::string ZEILE =
    "SELECT q.id, q.kind_id, q.fach_id, f.name AS fach, f.farbe, q.pruefung_id, q.titel, q.dateiname, "
    "q.seitentyp, q.status, q.fehler, q.ocr_sicherheit, q.erstellt";
// Carries the FROM for both queries. The left join keeps pages without a subject, with name and
// colour NULL.
const std::string ZAEHLER =
    ", (SELECT count(*) FROM einheiten e WHERE e.quelle_id=q.id AND e.freigegeben=1) AS freigegeben"
    ", (SELECT count(*) FROM einheiten e WHERE e.quelle_id=q.id) AS einheiten"
    " FROM quellen q LEFT JOIN faecher f ON f.id=q.fach_id ";

// The gate for stored names: NULL or a name that fails einfacher_name becomes nothing, so callers
// handle a missing and an unusable file alike.
std::optional<std::string> plain(const json& wert) {
  if (!wert.is_string()) return std::nullopt;
  const auto& s = wert.get_ref<const std::string&>();
  if (!einfacher_name(s)) return std::nullopt;
  return s;
}

// The last path component: "." segments and empty ones are skipped, ".."
// ends in none.
std::optional<std::string_view> letzter_teil(std::string_view name) {
  std::optional<std::string_view> letzter;
  while (!name.empty()) {
    auto schnitt = name.find('/');
    std::string_view teil = name.substr(0, schnitt);
    // "a/b/./" ends in "b", since "." and the empty rest do not replace it; ".." does replace it,
    // so "a/.." has no last part.
    if (!teil.empty() && teil != ".") letzter = teil;
    if (schnitt == std::string_view::npos) break;
    name.remove_prefix(schnitt + 1);
  }
  if (letzter && *letzter == "..") return std::nullopt;
  return letzter;
}

}  // namespace

std::string name_endung(std::string_view name) {
  auto teil = letzter_teil(name);
  if (!teil) return "";
  auto punkt = teil->rfind('.');
  // "x/Blatt.PDF" gives "pdf"; ".pdf" and "Blatt" give nothing, and so does "Blatt.".
  if (punkt == std::string_view::npos || punkt == 0) return "";
  return text::klein(teil->substr(punkt + 1));
}

std::string name_titel(std::string_view name) {
  auto teil = letzter_teil(name);
  if (!teil) return "";
  auto punkt = teil->rfind('.');
  // Only the last dot cuts: "Blatt.1.pdf" becomes "Blatt.1", while ".pdf" stays whole.
  if (punkt == std::string_view::npos || punkt == 0) return std::string(*teil);
  return std::string(teil->substr(0, punkt));
}

bool ist_textseite(std::string_view name) {
  std::string k = text::klein(name);
  // Tests the end of the whole name, so ".txt" alone counts as a text page although name_endung
  // finds no ending in it.
  return k.size() >= 4 && k.compare(k.size() - 4, 4, ".txt") == 0;
}

namespace store {

json quellen(db::Verbindung& v, std::int64_t kind_id, std::optional<std::int64_t> fach_id) {
  if (fach_id)
    return zeilen(v, ZEILE + ZAEHLER + "WHERE q.kind_id=? AND q.fach_id=? ORDER BY q.id DESC",
                  {Wert{kind_id}, Wert{*fach_id}});
  return zeilen(v, ZEILE + ZAEHLER + "WHERE q.kind_id=? ORDER BY q.id DESC", kind_id);
}

json quelle(db::Verbindung& v, std::int64_t id) {
  json seite = eine(v, ZEILE + ", q.text, q.ki AS ki_json" + ZAEHLER + "WHERE q.id=?", id, "Seite");
  seite["einheiten"] = zeilen(
      v, "SELECT id,art,titel,inhalt,beleg,beleg_gefunden,freigegeben FROM einheiten WHERE quelle_id=? ORDER BY sortierung,id",
      id);
  return seite;
}

std::optional<std::string> quelle_datei(db::Verbindung& v, std::int64_t id) {
  json z = zeilen(v, "SELECT datei FROM quellen WHERE id=?", id);
  if (z.empty()) return std::nullopt;
  return plain(z[0]["datei"]);
}

void quelle_ziel_pruefen(db::Verbindung& v, std::int64_t kind_id, std::optional<std::int64_t> fach_id,
                         std::optional<std::int64_t> pruefung_id) {
  // The order decides which word is reported when several ids are missing: child, then subject,
  // then exam. An id that was not given is skipped.
  const struct {
    const char* sql;
    std::optional<std::int64_t> id;
    const char* wort;
  } ziele[] = {{"SELECT 1 FROM kinder WHERE id=?", kind_id, "Kind"},
               {"SELECT 1 FROM faecher WHERE id=?", fach_id, "Fach"},
               {"SELECT 1 FROM pruefungen WHERE id=?", pruefung_id, "Prüfung"}};
  for (const auto& z : ziele)
    if (z.id && zeilen(v, z.sql, *z.id).empty()) throw Fehler::nicht_gefunden(z.wort);
}

std::int64_t quelle_anlegen(db::Verbindung& v, std::int64_t kind_id, std::optional<std::int64_t> fach_id,
                            std::optional<std::int64_t> pruefung_id, const std::string& name,
                            const std::string& datei, const std::string& uid) {
  // Throws before anything is inserted, so a refused page leaves no row behind.
  quelle_ziel_pruefen(v, kind_id, fach_id, pruefung_id);
  auto oder_null = [](std::optional<std::int64_t> w) { return w ? Wert{*w} : Wert{nullptr}; };
  std::string erstellt = jetzt(), geaendert_ = jetzt();
  ausfuehren(v,
             "INSERT INTO quellen(uid,kind_id,fach_id,pruefung_id,titel,dateiname,datei,status,erstellt,geaendert) "
             "VALUES(?,?,?,?,?,?,?,'erkennen',?,?)",
             {uid, kind_id, oder_null(fach_id), oder_null(pruefung_id), name_titel(name), name, datei,
              erstellt, geaendert_});
  return letzte_id(v);
}

json quelle_aendern(db::Verbindung& v, std::int64_t id, const json& aenderung) {
  // Presence is tested apart from the value: a missing key leaves the subject alone, while a key
  // without a whole number sets it to NULL.
  if (jsontext::feld(aenderung, "fach_id")) {
    auto fach = jsontext::zahl_feld(aenderung, "fach_id");
    ausfuehren(v, "UPDATE quellen SET fach_id=? WHERE id=?", {fach ? Wert{*fach} : Wert{nullptr}, id});
  }
  if (auto titel = text(aenderung, "titel"); titel && !titel->empty())
    ausfuehren(v, "UPDATE quellen SET titel=? WHERE id=?", {*titel, id});
  // Also the check for an unknown id: the updates above then match no row, and this read throws
  // the 404.
  return quelle(v, id);
}

std::optional<std::string> quelle_loeschen(db::Verbindung& v, std::int64_t id) {
  // Read before the delete, as the name is gone with the row; the caller needs it to remove the
  // files afterwards.
  auto datei = quelle_datei(v, id);
  ausfuehren(v, "DELETE FROM quellen WHERE id=?", {id});
  if (geaendert(v) == 0) throw Fehler::nicht_gefunden("Seite");
  return datei;
}

std::vector<std::pair<std::int64_t, std::string>> unterbrochene(db::Verbindung& v) {
  std::vector<std::pair<std::int64_t, std::string>> liste;
  for (const auto& z : zeilen(v, "SELECT id,status FROM quellen WHERE status IN ('erkennen','strukturieren')"))
    liste.emplace_back(jsontext::zahl_feld(z, "id").value_or(0),
                       jsontext::text_feld(z, "status").value_or(""));
  return liste;
}

void quelle_status(db::Verbindung& v, std::int64_t id, const std::string& status,
                   const std::optional<std::string>& fehler) {
  // A page deleted in the meantime matches no row, which passes without an error. Giving no error
  // text clears the old one.
  ausfuehren(v, "UPDATE quellen SET status=?,fehler=?,geaendert=? WHERE id=?",
             {status, fehler ? Wert{*fehler} : Wert{nullptr}, jetzt(), id});
}

void quelle_text_setzen(db::Verbindung& v, std::int64_t id, const std::string& text, double sicherheit) {
  // Text and status change in one statement, so a pass interrupted after it resumes at the AI step
  // with the text already stored.
  ausfuehren(v,
             "UPDATE quellen SET text=?,ocr_sicherheit=?,status='strukturieren',fehler=NULL,geaendert=? WHERE id=?",
             {text, sicherheit, jetzt(), id});
}

FuerKi quelle_fuer_ki(db::Verbindung& v, std::int64_t id) {
  // A page without a subject has no joined row; coalesce then turns the picture flag into 0, and
  // the subject stays empty.
  json z = eine(v,
                "SELECT q.text,q.datei,coalesce(f.mit_bild,0) AS mit_bild,f.name AS fach FROM quellen q "
                "LEFT JOIN faecher f ON f.id=q.fach_id WHERE q.id=?",
                id, "Seite");
  FuerKi k;
  if (z["text"].is_string()) k.text = z["text"].get<std::string>();
  k.datei = plain(z["datei"]);
  k.mit_bild = z["mit_bild"].is_number_integer() && z["mit_bild"].get<std::int64_t>() == 1;
  if (z["fach"].is_string()) k.fach = z["fach"].get<std::string>();
  return k;
}

std::optional<std::string> quelle_neu_setzen(db::Verbindung& v, std::int64_t id) {
  json z = zeilen(v, "SELECT text,dateiname FROM quellen WHERE id=?", id);
  if (z.empty()) return std::nullopt;
  // NULL and an empty string both count as no text.
  bool ohne_text = !z[0]["text"].is_string() || z[0]["text"].get<std::string>().empty();
  std::string name = jsontext::text_feld(z[0], "dateiname").value_or("");
  // The caller takes a place in the recognition queue only for "erkennen". A photo with stored
  // text goes straight to the AI step and is not recognised again.
  std::string status = ohne_text && !ist_textseite(name) ? "erkennen" : "strukturieren";
  quelle_status(v, id, status, std::nullopt);
  return status;
}

}  // namespace store
