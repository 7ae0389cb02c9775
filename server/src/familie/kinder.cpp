/*
 * Creates, changes, lists and deletes children. Each handler runs its store function inside mit;
 * the validators turn single keys of the body into stored values or throw, and kind_lesen reads
 * the finished row back for the answer. Creating also fills the subject table from
 * standard_faecher, and deleting hands the file names back so that the handler can remove the
 * files outside the database lock. Changing a child later leaves its subjects as they are, even
 * when country or stage changes.
 */
#include "familie/kinder.hpp"

#include <filesystem>

#include "familie/faecher.hpp"
#include "store/hilfen.hpp"
#include "basis/prozess.hpp"
#include "store/store.hpp"
#include "basis/text.hpp"
#include "basis/jsontext.hpp"

namespace store {

namespace {

using json = nlohmann::json;

// Both parts are stored with the child, in the columns thema and farbe.
struct Thema {
  const char* name;
  const char* farbe;
};
// kind_anlegen repeats the first pair as its default, so the two places must be kept in step.
constexpr Thema THEMEN[] = {{"beere", "#c2366f"}, {"ozean", "#0b6bcb"},    {"wald", "#1f8a4c"},
                            {"sonne", "#d9480f"}, {"lavendel", "#7c4dcc"}, {"lagune", "#0a8f8f"}};


// Folds only a to z, independent of the locale. The loop stops at the end of the shorter text, so
// the last line must check that both ended: "at" equals "AT", but "ATX" and "A" do not.
bool ascii_gleich_ohne_gross(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

json kind_lesen(db::Verbindung& v, std::int64_t id) {
  return eine(v, std::string(KIND_SELECT) + KIND_EINES, id, "Kind");
}

}  // namespace

// The colour comes from the table and is not read from the body, so it cannot disagree with the
// theme.
std::optional<std::pair<std::string, std::string>> thema_pruefen(const json& koerper) {
  auto t = jsontext::text_feld(koerper, "thema");
  if (!t) return std::nullopt;
  for (const auto& th : THEMEN)
    if (*t == th.name) return std::make_pair(std::string(th.name), std::string(th.farbe));
  throw Fehler::ungueltig("Unbekannte Farbwelt");
}

std::optional<std::string> modus_pruefen(const json& koerper) {
  auto m = jsontext::text_feld(koerper, "modus");
  if (!m) return std::nullopt;
  if (*m == "auto" || *m == "hell" || *m == "dunkel") return *m;
  throw Fehler::ungueltig("Unbekannte Darstellung");
}

// Returns the spelling from LAENDER, not the input: "de" is stored as "DE". standard_faecher and
// name_fuer depend on this, as they compare exactly.
std::optional<std::string> land_pruefen(const json& koerper) {
  auto l = text(koerper, "land");
  if (!l) return std::nullopt;
  for (const char* code : LAENDER)
    if (ascii_gleich_ohne_gross(*l, code)) return std::string(code);
  throw Fehler::ungueltig("Dieses Land kennt Quarzmolch noch nicht.");
}

std::optional<std::string> region_pruefen(const json& koerper) {
  auto r = text(koerper, "region");
  if (!r) return std::nullopt;
  // Counts code points, so an umlaut at the cut is kept or dropped whole.
  return text::anfang(*r, 12);
}

json kind_anlegen(db::Verbindung& v, const json& koerper) {
  auto name = text(koerper, "name");
  if (!name || name->empty()) throw Fehler::ungueltig("Bitte einen Namen eingeben.");
  auto stufe = jsontext::zahl_feld(koerper, "schulstufe");
  if (!stufe) throw Fehler::ungueltig("Bitte die Schulstufe wählen.");
  auto thema = thema_pruefen(koerper).value_or(std::make_pair(std::string("beere"), std::string("#c2366f")));
  auto modus = modus_pruefen(koerper).value_or("auto");
  // checked after theme and mode on purpose: an unknown theme is reported first
  if (*stufe < 1 || *stufe > 8) throw Fehler::ungueltig("Bitte die Schulstufe wählen.");
  auto land = land_pruefen(koerper).value_or("AT");
  auto region = region_pruefen(koerper).value_or("");
  // Only chooses the default subjects; it is not stored with the child.
  auto sprache = text(koerper, "sprache").value_or("de");

  // Begins after all checks on the body, so a refused request never opens a transaction.
  Transaktion tx(v);
  ausfuehren(v,
             "INSERT INTO kinder(uid,name,schulstufe,farbe,thema,modus,land,region,erstellt) "
             "VALUES(?,?,?,?,?,?,?,?,?)",
             {uid(), *name, *stufe, thema.second, thema.first, modus, land, region, jetzt()});
  // Must be read before the subjects are inserted, since each insert sets a new last id.
  std::int64_t id = letzte_id(v);
  auto liste = standard_faecher(land, sprache, *stufe);
  for (std::size_t i = 0; i < liste.size(); ++i) {
    ausfuehren(v, FACH_EINFUEGEN,
               {uid(), id, liste[i].name, std::string(PALETTE[i % 10]),
                std::int64_t{liste[i].mit_bild ? 1 : 0}, static_cast<std::int64_t>(i)});
  }
  tx.commit();
  return kind_lesen(v, id);
}

json kind_aendern(db::Verbindung& v, std::int64_t id, const json& koerper) {
  // Spans the validators too: an unknown mode is only noticed after name, stage or country have
  // already been updated, and those updates must not remain.
  Transaktion tx(v);
  if (auto name = text(koerper, "name"); name && !name->empty())
    ausfuehren(v, "UPDATE kinder SET name=? WHERE id=?", {*name, id});
  // Unlike kind_anlegen this does not refuse a bad stage: once the key is found, 3 is stored as 3,
  // but 9 or a value that is no number clears the column to NULL. kind_schulstufe then reports no
  // stage.
  if (jsontext::feld(koerper, "schulstufe")) {
    auto stufe = jsontext::zahl_feld(koerper, "schulstufe");
    Wert w = nullptr;
    if (stufe && *stufe >= 1 && *stufe <= 8) w = *stufe;
    ausfuehren(v, "UPDATE kinder SET schulstufe=? WHERE id=?", {w, id});
  }
  if (auto land = land_pruefen(koerper)) ausfuehren(v, "UPDATE kinder SET land=? WHERE id=?", {*land, id});
  if (auto region = region_pruefen(koerper))
    ausfuehren(v, "UPDATE kinder SET region=? WHERE id=?", {*region, id});
  if (auto thema = thema_pruefen(koerper))
    ausfuehren(v, "UPDATE kinder SET thema=?,farbe=? WHERE id=?", {thema->first, thema->second, id});
  if (auto modus = modus_pruefen(koerper))
    ausfuehren(v, "UPDATE kinder SET modus=? WHERE id=?", {*modus, id});
  tx.commit();
  return kind_lesen(v, id);
}

// The names have to be collected before the DELETE, because the cascade removes the page rows that
// hold them.
std::vector<std::string> kind_loeschen(db::Verbindung& v, std::int64_t id) {
  std::vector<std::string> dateien;
  for (const auto& z : zeilen(v, "SELECT datei FROM quellen WHERE kind_id=? AND datei IS NOT NULL", id))
    if (auto d = jsontext::text_feld(z, "datei")) dateien.push_back(*d);
  ausfuehren(v, "DELETE FROM kinder WHERE id=?", {id});
  // An empty list of files is normal for a child without pages, so an unknown id can only be told
  // by the number of deleted rows.
  if (geaendert(v) == 0) throw Fehler::nicht_gefunden("Kind");
  return dateien;
}

}  // namespace store

// Archived children are left out here, but KIND_EINES still finds them by id.
http::Antwort kinder(const Zustand& z, const http::Anfrage&) {
  return http::json_antwort(mit(z, [](db::Verbindung& v) {
    return store::zeilen(v, std::string(store::KIND_SELECT) + store::KIND_LISTE);
  }));
}

http::Antwort kind_anlegen(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::kind_anlegen(v, a.daten); }));
}

http::Antwort kind_aendern(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::kind_aendern(v, a.id, a.daten); }));
}

http::Antwort kind_loeschen(const Zustand& z, const http::Anfrage& a) {
  // If the child is unknown this throws, and no file is touched.
  auto dateien = mit(z, [&](db::Verbindung& v) { return store::kind_loeschen(v, a.id); });
  // after the lock is released: removing files never holds up the database
  for (const auto& d : dateien) dateien_entfernen(z, d);
  return http::leer(204);
}

http::Antwort daten_zeigen(const Zustand& z, const http::Anfrage&) {
  try {
    std::error_code f;
    auto ordner = std::filesystem::absolute(z.daten, f);
    // Falls back to the configured path when it cannot be made absolute.
    prozess::oeffnen((f ? z.daten : ordner).string());
  } catch (...) {
    // showing the folder is a convenience; the answer is the same either way
  }
  return http::leer(204);
}
