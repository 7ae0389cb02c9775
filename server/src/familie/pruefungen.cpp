#include "familie/pruefungen.hpp"

#include <chrono>
#include <vector>

#include "basis/jsontext.hpp"
#include "store/store.hpp"
#include "basis/text.hpp"

namespace store {

namespace {

using json = nlohmann::json;

const char* const DATUM_FEHLER = "Bitte ein gültiges Datum angeben, zum Beispiel 15.3.";

bool ascii_gleich_ohne_gross(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

json pruefung_lesen(db::Verbindung& v, std::int64_t id) {
  return eine(v, std::string(PRUEFUNG_SELECT) + PRUEFUNG_EINE, id, "Prüfung");
}

}  // namespace

bool hat_schularbeit(const std::string& name) {
  std::string n = text::klein(text::trim(name));
  for (std::string_view p : {"deutsch", "englisch", "mathe"})
    if (n.compare(0, p.size(), p) == 0) return true;
  return false;
}

PruefungWerte pruefung_werte(db::Verbindung& v, const json& koerper, std::optional<std::int64_t> kind_id) {
  PruefungWerte w;
  auto fach_id = jsontext::zahl_feld(koerper, "fach_id");
  if (!fach_id) throw Fehler::ungueltig("Bitte ein Fach wählen.");
  w.fach_id = *fach_id;
  Datum tag = heute();
  auto datum_text_roh = text(koerper, "datum");
  auto datum = datum_text_roh ? datum_nachsichtig_lesen(*datum_text_roh, tag) : std::nullopt;
  if (!datum) throw Fehler::ungueltig(DATUM_FEHLER);
  w.datum = datum_text(*datum);

  json themen = json::array();
  if (const json* liste = jsontext::feld(koerper, "themen"); liste && liste->is_array())
    for (const auto& t : *liste)
      if (t.is_string())
        if (std::string s = text::trim(t.get_ref<const std::string&>()); !s.empty()) themen.push_back(s);
  w.themen = jsontext::schreiben(themen);

  if (!kind_id) {
    // no exam to change: an unknown subject is still reported first
    bool fach_da = !zeilen(v, "SELECT id FROM faecher WHERE id=?", w.fach_id).empty();
    throw Fehler::nicht_gefunden(fach_da ? "Prüfung" : "Fach");
  }
  // a failing lookup is a database failure like any other, not a missing subject
  json fakten = zeilen(v,
                       "SELECT f.name,k.land,k.schulstufe FROM faecher f JOIN kinder k ON k.id=f.kind_id "
                       "WHERE f.id=? AND f.kind_id=?",
                       {w.fach_id, *kind_id});
  if (fakten.empty()) throw Fehler::nicht_gefunden("Fach");
  const json& f = fakten[0];
  std::string name = jsontext::text_feld(f, "name").value_or("");
  std::string land = jsontext::text_feld(f, "land").value_or("");
  auto stufe = jsontext::zahl_feld(f, "schulstufe");
  const json* stufe_roh = jsontext::feld(f, "schulstufe");
  bool moeglich =
      land != "AT" || ((!stufe_roh || stufe_roh->is_null() || (stufe && *stufe >= 5)) && hat_schularbeit(name));

  auto art = text(koerper, "art");
  if (art && !art->empty())
    w.art = (!moeglich && ascii_gleich_ohne_gross(*art, "Schularbeit")) ? "Test" : *art;
  else
    w.art = (land == "AT" && moeglich) ? "Schularbeit" : "Test";
  w.notiz = text(koerper, "notiz").value_or("");
  return w;
}

json pruefung_anlegen(db::Verbindung& v, const json& koerper) {
  auto kind_id = jsontext::zahl_feld(koerper, "kind_id");
  if (!kind_id) throw Fehler::ungueltig("Kind fehlt");
  PruefungWerte w = pruefung_werte(v, koerper, *kind_id);
  ausfuehren(
      v,
      "INSERT INTO pruefungen(uid,kind_id,fach_id,art,datum,themen,notiz,erstellt) VALUES(?,?,?,?,?,?,?,?)",
      {uid(), *kind_id, w.fach_id, w.art, w.datum, w.themen, w.notiz, jetzt()});
  return pruefung_lesen(v, letzte_id(v));
}

json pruefung_aendern(db::Verbindung& v, std::int64_t id, const json& koerper) {
  json bisher = zeilen(v, "SELECT kind_id FROM pruefungen WHERE id=?", id);
  std::optional<std::int64_t> kind_id;
  if (!bisher.empty()) kind_id = jsontext::zahl_feld(bisher[0], "kind_id");
  PruefungWerte w = pruefung_werte(v, koerper, kind_id);
  ausfuehren(v, "UPDATE pruefungen SET fach_id=?,art=?,datum=?,themen=?,notiz=? WHERE id=?",
             {w.fach_id, w.art, w.datum, w.themen, w.notiz, id});
  if (geaendert(v) == 0) throw Fehler::nicht_gefunden("Prüfung");
  return pruefung_lesen(v, id);
}

}  // namespace store

http::Antwort pruefungen(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(mit(z, [&](db::Verbindung& v) {
    return store::zeilen(v, std::string(store::PRUEFUNG_SELECT) + store::PRUEFUNG_LISTE, a.id);
  }));
}

http::Antwort pruefung_anlegen(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::pruefung_anlegen(v, a.daten); }));
}

http::Antwort pruefung_aendern(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(
      mit(z, [&](db::Verbindung& v) { return store::pruefung_aendern(v, a.id, a.daten); }));
}

http::Antwort pruefung_loeschen(const Zustand& z, const http::Anfrage& a) {
  mit(z, [&](db::Verbindung& v) { store::ausfuehren(v, "DELETE FROM pruefungen WHERE id=?", {a.id}); });
  return http::leer(204);
}
