/*
 * Keeps exercises as rows whose questions are one JSON text, with the answers in rows of their
 * own, and joins the two by "nr" when one exercise is read. The HTTP functions at the end run the
 * store functions and SQL above on a connection from `mit`; the request's id is a child's for the
 * list and an exercise's for the other two.
 */
#include "uebungen/uebungen.hpp"

#include "basis/jsontext.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"

namespace store {

namespace {

using json = nlohmann::json;

const char* const UEBUNG_SQL =
    "SELECT u.id,u.kind_id,u.fach_id,f.name AS fach,f.farbe,u.pruefung_id,u.fragen AS fragen_json,"
    "u.erstellt,u.abgeschlossen FROM uebungen u JOIN faecher f ON f.id=u.fach_id WHERE u.id=?";

// An exercise without answers gets beantwortet 0 but null for punkte and max, since SQL's sum over
// no rows is NULL.
const char* const LISTE_SQL =
    "SELECT u.id,u.fach_id,f.name AS fach,f.farbe,u.erstellt,u.abgeschlossen,"
    "json_array_length(u.fragen) AS fragen,"
    "(SELECT count(*) FROM antworten WHERE uebung_id=u.id) AS beantwortet,"
    "(SELECT sum(punkte) FROM antworten WHERE uebung_id=u.id) AS punkte,"
    "(SELECT sum(max) FROM antworten WHERE uebung_id=u.id) AS max "
    "FROM uebungen u JOIN faecher f ON f.id=u.fach_id WHERE u.kind_id=? ORDER BY u.id DESC LIMIT 50";

// Members a question shows only once it is answered.
constexpr const char* VERDECKT[] = {"loesung", "loesungsweg", "bewertung", "richtig"};

}  // namespace

json uebung(db::Verbindung& v, std::int64_t id) {
  json u = eine(v, UEBUNG_SQL, id, "Übung");
  json antworten = zeilen(v, "SELECT nr,antwort,punkte,max,rueckmeldung FROM antworten WHERE uebung_id=?", id);
  json& fragen = u["fragen"];
  if (!fragen.is_array()) return u;
  for (json& frage : fragen) {
    if (!frage.is_object()) continue;
    const std::optional<std::int64_t> nr = jsontext::zahl_feld(frage, "nr");
    const json* antwort = nullptr;
    // The test on `nr` comes first because two empty optionals compare equal: a question without a
    // number would otherwise take an answer row without one.
    for (const json& a : antworten)
      if (nr && jsontext::zahl_feld(a, "nr") == nr) {
        antwort = &a;
        break;
      }
    if (antwort) {
      frage["antwort"] = *antwort;
    } else {
      for (const char* m : VERDECKT) frage.erase(m);
    }
  }
  return u;
}

std::int64_t uebung_anlegen(db::Verbindung& v, std::int64_t kind_id, std::int64_t fach_id,
                            std::optional<std::int64_t> pruefung_id, const json& fragen) {
  // The new id is read from the same connection right after this insert; another insert in between
  // would change what is returned.
  ausfuehren(v, "INSERT INTO uebungen(uid,kind_id,fach_id,pruefung_id,fragen,erstellt) VALUES(?,?,?,?,?,?)",
             {uid(), kind_id, fach_id, pruefung_id ? Wert{*pruefung_id} : Wert{nullptr},
              jsontext::schreiben(fragen), jetzt()});
  return letzte_id(v);
}

std::vector<std::string> schon_gestellt(db::Verbindung& v, std::int64_t fach_id) {
  std::vector<std::string> texte;
  // The limit counts exercises, not questions: six exercises of ten questions each give up to 60
  // texts.
  json reihen = zeilen(v, "SELECT fragen AS fragen_json FROM uebungen WHERE fach_id=? ORDER BY id DESC LIMIT 6",
                       fach_id);
  for (const json& reihe : reihen) {
    const json& fragen = reihe["fragen"];
    if (!fragen.is_array()) continue;
    for (const json& f : fragen)
      if (auto frage = jsontext::text_feld(f, "frage")) texte.push_back(*frage);
  }
  return texte;
}

}  // namespace store

http::Antwort uebungen(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::zeilen(v, store::LISTE_SQL, a.id); }));
}

http::Antwort uebung(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::uebung(v, a.id); }));
}

http::Antwort uebung_loeschen(const Zustand& z, const http::Anfrage& a) {
  mit(z, [&](db::Verbindung& v) { store::ausfuehren(v, "DELETE FROM uebungen WHERE id=?", {a.id}); });
  return http::leer();
}
