/*
 * Gathers the overview of one child from several queries run one after another inside a single mit
 * call, over the same connection. The child's own row comes first, so an unknown id ends the work
 * there. The exams and card counts use the day the handler passes in, while the score window of
 * the subjects takes SQLite's own date.
 */
#include "familie/uebersicht.hpp"

#include <string>

#include "familie/kinder.hpp"
#include "familie/pruefungen.hpp"
#include "store/store.hpp"
#include "karten/vokabeln.hpp"

namespace store {

namespace {

// Scores count answers of the last 60 days. The window compares local time
// stamps with SQLite's UTC date; the agents' progress tool reports the same
// numbers, so both stay as they are.
const char* const FAECHER_SQL =
    "SELECT f.id,f.name,f.farbe,"
    "(SELECT count(*) FROM einheiten e JOIN quellen q ON q.id=e.quelle_id "
    "WHERE q.fach_id=f.id AND e.freigegeben=1) AS einheiten,"
    "(SELECT count(*) FROM quellen q WHERE q.fach_id=f.id) AS seiten,"
    "(SELECT sum(a.punkte) FROM antworten a JOIN uebungen u ON u.id=a.uebung_id "
    "WHERE u.fach_id=f.id AND a.erstellt>=date('now','-60 days')) AS punkte,"
    "(SELECT sum(a.max) FROM antworten a JOIN uebungen u ON u.id=a.uebung_id "
    "WHERE u.fach_id=f.id AND a.erstellt>=date('now','-60 days')) AS max "
    "FROM faecher f WHERE f.kind_id=? AND f.aktiv=1 ORDER BY f.sortierung,f.name";

// Pages in a failed state count as open too; a state outside this list does not.
const char* const OFFEN_SQL =
    "SELECT count(*) AS n FROM quellen WHERE kind_id=? "
    "AND status IN ('zur_freigabe','neu','erkennen','strukturieren','fehler')";

// The highest ids come first. A sum over no rows is NULL in SQL, so an exercise without answers
// shows null for punkte and max, not 0.
const char* const UEBUNGEN_SQL =
    "SELECT u.id,f.name AS fach,f.farbe,u.erstellt,u.abgeschlossen,"
    "(SELECT sum(punkte) FROM antworten WHERE uebung_id=u.id) AS punkte,"
    "(SELECT sum(max) FROM antworten WHERE uebung_id=u.id) AS max,"
    "json_array_length(u.fragen) AS fragen "
    "FROM uebungen u JOIN faecher f ON f.id=u.fach_id WHERE u.kind_id=? ORDER BY u.id DESC LIMIT 5";

}  // namespace

nlohmann::json uebersicht(db::Verbindung& v, std::int64_t kind_id, Datum tag) {
  nlohmann::json kind = eine(v, std::string(KIND_SELECT) + KIND_EINES, kind_id, "Kind");
  nlohmann::json faecher = zeilen(v, FAECHER_SQL, kind_id);
  // Dates are stored as year-month-day text, so comparing them as text compares days; an exam
  // today is still included.
  nlohmann::json pruefungen =
      zeilen(v, std::string(PRUEFUNG_SELECT) + " WHERE p.kind_id=? AND p.datum>=? ORDER BY p.datum LIMIT 6",
             {kind_id, datum_text(tag)});
  // A count without GROUP BY gives exactly one row, so the first element exists even for a child
  // without pages.
  nlohmann::json offen = zeilen(v, OFFEN_SQL, kind_id)[0]["n"];
  nlohmann::json uebungen = zeilen(v, UEBUNGEN_SQL, kind_id);
  nlohmann::json vokabeln = vokabel_zahlen(v, kind_id, "vokabel", tag);
  nlohmann::json rechtschreibung = vokabel_zahlen(v, kind_id, "rechtschreibung", tag);
  return {{"faecher", std::move(faecher)},
          {"kind", std::move(kind)},
          {"offen", std::move(offen)},
          {"pruefungen", std::move(pruefungen)},
          {"rechtschreibung", std::move(rechtschreibung)},
          {"uebungen", std::move(uebungen)},
          {"vokabeln", std::move(vokabeln)}};
}

}  // namespace store

// Taking the day once keeps exams and card counts on the same date even if midnight passes between
// the queries.
http::Antwort uebersicht(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::uebersicht(v, a.id, heute()); }));
}
