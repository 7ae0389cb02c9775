/*
 * Keeps the subjects of a child: the handlers at the end take the connection through mit and call
 * the store functions, which check the body, run the SQL and read the row back through
 * FACH_SELECT. Lists and single answers therefore have the same columns. Constraint failures of
 * the database are translated into messages for the user, and other errors pass through unchanged.
 */
#include "familie/faecher.hpp"

#include <sqlite3.h>

#include "store/hilfen.hpp"
#include "store/store.hpp"
#include "basis/jsontext.hpp"

namespace store {

namespace {

using json = nlohmann::json;

// A JSON boolean as 0/1; anything else counts as missing.
std::optional<std::int64_t> schalter(const json& koerper, const char* schluessel) {
  // Missing and false stay apart: fach_aendern leaves the column alone for a missing key but
  // writes 0 for false.
  auto b = jsontext::wahr_feld(koerper, schluessel);
  if (!b) return std::nullopt;
  return *b ? 1 : 0;
}

// The low byte of an extended SQLite code is its primary code, so this matches every kind of
// constraint failure. It must be asked before another statement changes the last code.
bool ist_constraint(db::Verbindung& v) { return (letzter_code(v) & 0xff) == SQLITE_CONSTRAINT; }

}  // namespace

json fach_anlegen(db::Verbindung& v, const json& koerper) {
  auto kind_id = jsontext::zahl_feld(koerper, "kind_id");
  if (!kind_id) throw Fehler::ungueltig("Kind fehlt");
  auto name = text(koerper, "name");
  if (!name || name->empty()) throw Fehler::ungueltig("Bitte einen Namen eingeben.");
  // position and insert need no transaction: `mit` holds the connection throughout
  json pos = zeilen(v, "SELECT coalesce(max(sortierung),0)+1 AS n FROM faecher WHERE kind_id=?", *kind_id);
  // A new subject goes to the end: after positions 0 to 7 it gets 8, and the first subject of an
  // empty list gets 1.
  std::int64_t sortierung = pos[0]["n"].get<std::int64_t>();
  std::string farbe = text(koerper, "farbe").value_or(FACH_FARBE);
  std::int64_t mit_bild = schalter(koerper, "mit_bild").value_or(0);
  try {
    ausfuehren(v, FACH_EINFUEGEN, {uid(), *kind_id, *name, farbe, mit_bild, sortierung});
  } catch (const Fehler& f) {
    // The foreign key case has to come first, because ist_constraint matches it as well and would
    // report an unknown child as a duplicate subject.
    if (f.art() == Fehler::Art::Datenbank && letzter_code(v) == SQLITE_CONSTRAINT_FOREIGNKEY)
      throw Fehler::nicht_gefunden("Kind");
    if (f.art() == Fehler::Art::Datenbank && ist_constraint(v))
      throw Fehler::ungueltig("Dieses Fach gibt es schon.");
    throw;
  }
  return eine(v, std::string(FACH_SELECT) + " WHERE id=?", letzte_id(v), "Fach");
}

// A missing or empty name keeps the old one. The name is written before the flags, so a duplicate
// name is refused while both flags are still untouched.
json fach_aendern(db::Verbindung& v, std::int64_t id, const json& koerper) {
  if (auto name = text(koerper, "name"); name && !name->empty()) {
    try {
      ausfuehren(v, "UPDATE faecher SET name=? WHERE id=?", {*name, id});
    } catch (const Fehler& f) {
      if (f.art() == Fehler::Art::Datenbank && ist_constraint(v))
        throw Fehler::ungueltig("Dieses Fach gibt es schon.");
      throw;
    }
  }
  if (auto b = schalter(koerper, "mit_bild"))
    ausfuehren(v, "UPDATE faecher SET mit_bild=? WHERE id=?", {*b, id});
  if (auto b = schalter(koerper, "aktiv")) ausfuehren(v, "UPDATE faecher SET aktiv=? WHERE id=?", {*b, id});
  return eine(v, std::string(FACH_SELECT) + " WHERE id=?", id, "Fach");
}

void fach_loeschen(db::Verbindung& v, std::int64_t id) {
  json n = zeilen(v, "SELECT count(*) AS n FROM quellen WHERE fach_id=?", id);
  std::int64_t seiten = n[0]["n"].get<std::int64_t>();
  // The singular has its own sentence; larger counts are put into the plural one.
  if (seiten == 1)
    throw Fehler::ungueltig("Zu diesem Fach gibt es noch eine Stoffseite. Bitte diese zuerst löschen oder einem anderen Fach zuordnen.");
  if (seiten > 1)
    throw Fehler::ungueltig("Zu diesem Fach gibt es noch " + std::to_string(seiten) +
                            " Stoffseiten. Bitte diese zuerst löschen oder einem anderen Fach zuordnen.");
  ausfuehren(v, "DELETE FROM faecher WHERE id=?", {id});
}

}  // namespace store

// Here a.id is the child; in fach_aendern and fach_loeschen it is the subject. Inactive subjects
// are listed too.
http::Antwort faecher(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(mit(z, [&](db::Verbindung& v) {
    return store::zeilen(v, std::string(store::FACH_SELECT) + " WHERE kind_id=? ORDER BY sortierung,name",
                         a.id);
  }));
}

http::Antwort fach_anlegen(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::fach_anlegen(v, a.daten); }));
}

http::Antwort fach_aendern(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::fach_aendern(v, a.id, a.daten); }));
}

http::Antwort fach_loeschen(const Zustand& z, const http::Anfrage& a) {
  mit(z, [&](db::Verbindung& v) { store::fach_loeschen(v, a.id); });
  return http::leer(204);
}
