/*
 * Runs the MCP tools: arguments are resolved to database ids, the store functions do the work, and
 * their German fields are renamed to the English ones agents see. Tool bodies throw Meldung for
 * anything the agent can correct, and werkzeug_ausgang turns that and other errors into an
 * Ausgang. werkzeug takes the connection itself, while a caller that already holds one uses
 * werkzeug_ausgang directly. add_material stands apart because the intake takes the database on
 * its own, so it must be started without a held connection.
 */
#include "mcp/werkzeuge.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "agent/stoff.hpp"
#include "basis/jsontext.hpp"
#include "basis/protokoll.hpp"
#include "basis/text.hpp"
#include "familie/pruefungen.hpp"
#include "familie/uebersicht.hpp"
#include "karten/vokabeln.hpp"
#include "mcp/katalog.hpp"
#include "quellen/seiten.hpp"
#include "store/store.hpp"

namespace mcp {

namespace {

constexpr const char* KINDER_SQL =
    "SELECT id,name,schulstufe,farbe,thema,modus,land,region FROM kinder WHERE archiviert=0 ORDER BY id";
// Finding a child needs only these two columns.
const std::string KIND_SUCHE_SQL = "SELECT id,name FROM kinder WHERE archiviert=0 ORDER BY id";
// Inactive subjects are included: list_children filters them out itself, while fach_finden accepts
// them. The order also decides which subject wins if two names match.
constexpr const char* FAECHER_SQL =
    "SELECT id,name,farbe,mit_bild,aktiv FROM faecher WHERE kind_id=? ORDER BY sortierung,name";

using jsontext::zahl_wert;

// The string "name" members of rows, joined with ", ".
std::string namen(const json& zeilen) {
  std::string aus;
  for (const auto& z : zeilen) {
    if (!z["name"].is_string()) continue;
    if (!aus.empty()) aus += ", ";
    aus += z["name"].get<std::string>();
  }
  return aus;
}

// The member as it stands, null when missing.
json feld(const json& zeile, const char* schluessel) {
  const json* f = jsontext::feld(zeile, schluessel);
  return f ? *f : json(nullptr);
}

// A missing member or one of another type gives an empty array, so the loops over it need no test
// of their own.
json liste(const json& objekt, const char* schluessel) {
  const json* f = jsontext::feld(objekt, schluessel);
  return f && f->is_array() ? *f : json::array();
}

json list_children(db::Verbindung& v) {
  json kinder = store::zeilen(v, KINDER_SQL);
  json eintraege = json::array();
  for (const auto& k : kinder) {
    std::int64_t id = zahl_wert(k["id"]).value_or(0);
    json faecher = store::zeilen(v, FAECHER_SQL, id);
    json namen_aktiv = json::array();
    for (const auto& f : faecher) {
      if (!f["name"].is_string()) continue;
      auto aktiv = zahl_wert(f["aktiv"]);
      // Only an integer 0 hides a subject; a null or a value of another type counts as active.
      if (f["aktiv"].is_number_integer() && aktiv && *aktiv == 0) continue;
      namen_aktiv.push_back(f["name"]);
    }
    json klasse = nullptr;
    // The class stays null unless schulstufe is a whole number. A 6 without a country gives "6.
    // Schulstufe (AT)".
    if (auto stufe = zahl_wert(k["schulstufe"]); stufe && k["schulstufe"].is_number_integer()) {
      std::string land = jsontext::text_feld(k, "land").value_or("AT");
      klasse = std::to_string(*stufe) + ". Schulstufe (" + land + ")";
    }
    eintraege.push_back({{"name", feld(k, "name")}, {"class", klasse}, {"subjects", namen_aktiv}});
  }
  return {{"children", eintraege}};
}

json get_progress(db::Verbindung& v, const json& arg, Datum heute) {
  auto [id, name] = kind_finden(v, feld(arg, "child"));
  json ue = store::uebersicht(v, id, heute);
  json faecher = json::array();
  for (const auto& f : liste(ue, "faecher")) {
    json prozent = nullptr;
    json punkte = feld(f, "punkte"), max = feld(f, "max");
    // The test for max > 0 avoids a division by zero and leaves the percentage null when there is
    // nothing to measure. With 17 of 24 points, 1700 / 24 = 70.83 is rounded to 71.
    if (punkte.is_number() && max.is_number() && max.get<double>() > 0)
      prozent = std::round(punkte.get<double>() * 100.0 / max.get<double>());
    faecher.push_back({{"subject", feld(f, "name")},
                       {"learning_units", feld(f, "einheiten")},
                       {"pages", feld(f, "seiten")},
                       {"percent_correct_60_days", prozent}});
  }
  json pruefungen = json::array();
  for (const auto& p : liste(ue, "pruefungen")) pruefungen.push_back(pruefung(p));
  json uebungen = json::array();
  for (const auto& u : liste(ue, "uebungen"))
    uebungen.push_back({{"subject", feld(u, "fach")},
                        {"date", feld(u, "erstellt")},
                        {"questions", feld(u, "fragen")},
                        {"points", feld(u, "punkte")},
                        {"max", feld(u, "max")},
                        {"finished", feld(u, "abgeschlossen").is_string()}});
  json kind = feld(ue, "kind");
  // The name comes from the stored child and not from the argument, so the reply shows which child
  // was really found.
  return {{"child", kind.is_object() ? feld(kind, "name") : json(nullptr)},
          {"subjects", faecher},
          {"upcoming_exams", pruefungen},
          {"pages_waiting_for_approval", feld(ue, "offen")},
          {"recent_practice", uebungen},
          {"vocabulary", feld(ue, "vokabeln")}};
}

json list_material(db::Verbindung& v, const json& arg) {
  auto [id, name] = kind_finden(v, feld(arg, "child"));
  std::optional<std::int64_t> fach;
  // A missing or blank subject leaves fach empty; an unknown one throws, so a typing error does
  // not look like an empty list.
  if (auto f = text(arg, "subject")) fach = fach_finden(v, id, *f);
  // A whole number of zero or more; a sign, a fraction or a text count as absent.
  std::size_t grenze = 30;
  // Parsed JSON holds non-negative whole numbers as unsigned, but a value built in C++ from an int
  // is signed, hence two branches. 0 becomes 1 and 500 becomes 200, while -5, 2.5 and "10" keep
  // the 30.
  if (json l = feld(arg, "limit"); l.is_number_unsigned())
    grenze = static_cast<std::size_t>(std::clamp<std::uint64_t>(l.get<std::uint64_t>(), 1, 200));
  else if (l.is_number_integer() && l.get<std::int64_t>() >= 0)
    grenze = static_cast<std::size_t>(std::clamp<std::int64_t>(l.get<std::int64_t>(), 1, 200));
  json seiten = store::quellen(v, id, fach);
  json aus = json::array();
  for (const auto& q : seiten) {
    // The cut keeps the first rows in the order the store returned them.
    if (aus.size() >= grenze) break;
    aus.push_back({{"id", feld(q, "id")},
                   {"title", feld(q, "titel")},
                   {"subject", feld(q, "fach")},
                   {"status", feld(q, "status")},
                   {"error", feld(q, "fehler")},
                   {"learning_units", feld(q, "einheiten")},
                   {"approved_units", feld(q, "freigegeben")},
                   {"added", feld(q, "erstellt")}});
  }
  return {{"material", aus}};
}

json list_exams(db::Verbindung& v, const json& arg, Datum heute) {
  auto [id, name] = kind_finden(v, feld(arg, "child"));
  bool vergangene = jsontext::wahr_feld(arg, "include_past").value_or(false);
  // Dates written as YYYY-MM-DD sort as text in calendar order, so a string comparison is enough,
  // and an exam of today still counts as upcoming. With include_past the date is not looked at.
  std::string tag = datum_text(heute);
  static const std::string LISTE = std::string(store::PRUEFUNG_SELECT) + store::PRUEFUNG_LISTE;
  json zeilen = store::zeilen(v, LISTE, id);
  json aus = json::array();
  for (const auto& z : zeilen) {
    const json& d = z["datum"];
    if (vergangene || (d.is_string() && d.get_ref<const std::string&>() >= tag)) aus.push_back(pruefung(z));
  }
  return {{"exams", aus}};
}

json add_exam(db::Verbindung& v, const json& arg) {
  auto [id, name] = kind_finden(v, feld(arg, "child"));
  // A missing subject is searched as an empty name, so the agent normally gets the error that
  // lists the valid subjects.
  std::int64_t fach = fach_finden(v, id, text(arg, "subject").value_or(""));
  std::string datum = text(arg, "date").value_or("");
  // Tested before anything is stored, because list_exams compares the dates as text and relies on
  // this form.
  if (!datum_streng_lesen(datum)) throw Meldung{"date must be YYYY-MM-DD, got '" + datum + "'"};
  json pruefung_neu = {{"kind_id", id},
                       {"fach_id", fach},
                       {"datum", datum},
                       {"art", text(arg, "type") ? json(*text(arg, "type")) : json(nullptr)},
                       {"themen", jsontext::feld(arg, "topics") ? arg["topics"] : json::array()},
                       {"notiz", text(arg, "note") ? json(*text(arg, "note")) : json(nullptr)}};
  // The stored row goes through the same conversion as in list_exams, so both tools return an exam
  // in one shape.
  return pruefung(store::pruefung_anlegen(v, pruefung_neu));
}

json add_vocabulary(db::Verbindung& v, const json& arg, Datum heute) {
  auto [id, name] = kind_finden(v, feld(arg, "child"));
  auto englisch = store::englisch_fach(v, id);
  std::int64_t neu = 0, uebersprungen = 0;
  json woerter = feld(arg, "words");
  if (!woerter.is_array()) woerter = json::array();
  // Each entry counts exactly once, as added or as skipped, and a bad one does not stop the rest.
  // Of three words, one without a German side and one that vokabel_anlegen turns down, the reply
  // is added 1, skipped 2. Missing words give 0 and 0.
  for (const auto& w : woerter) {
    auto fremd = text(w, "english");
    auto deutsch = text(w, "german");
    if (!fremd || !deutsch) {
      ++uebersprungen;
      continue;
    }
    if (store::vokabel_anlegen(v, id, englisch, "vokabel", *fremd, *deutsch, "manuell", "vom Agenten", heute))
      ++neu;
    else
      ++uebersprungen;
  }
  return {{"added", neu}, {"skipped", uebersprungen}};
}

}  // namespace

// A number is taken as an id and a string as a name; null, a blank string or another type counts
// as no child named. An archived child is not found by either.
std::pair<std::int64_t, std::string> kind_finden(db::Verbindung& v, const json& kind) {
  const json& kinder = store::zeilen_gemerkt(v, KIND_SUCHE_SQL);
  if (kinder.empty()) throw Meldung{"No child set up in Quarzmolch yet."};
  auto ergebnis = [](const json& k) {
    return std::make_pair(zahl_wert(k["id"]).value_or(0),
                          jsontext::text_feld(k, "name").value_or(""));
  };
  bool gesucht = false;
  if (kind.is_number()) {
    gesucht = true;
    // A fraction finds no id but still counts as a search, so it ends in "Child not found" and
    // does not fall back to the only child.
    if (auto id = kind.is_number_integer() ? zahl_wert(kind) : std::nullopt)
      for (const auto& k : kinder)
        if (k["id"].is_number_integer() && zahl_wert(k["id"]) == id) return ergebnis(k);
  } else if (kind.is_string() && !text::ist_leer(kind.get_ref<const std::string&>())) {
    gesucht = true;
    std::string name = text::trim(kind.get_ref<const std::string&>());
    for (const auto& k : kinder)
      if (k["name"].is_string() && agent::name_gleich(k["name"].get_ref<const std::string&>(), name)) return ergebnis(k);
  }
  // The only child is assumed only when none was named. A wrong name is an error even then, so
  // that data does not land with a child the user did not mean.
  if (!gesucht) {
    if (kinder.size() == 1) return ergebnis(kinder[0]);
    throw Meldung{"Please name the child. Children: " + namen(kinder)};
  }
  throw Meldung{"Child not found. Children: " + namen(kinder)};
}

// The error lists the existing names, which lets the agent correct itself without another call.
std::int64_t fach_finden(db::Verbindung& v, std::int64_t kind_id, const std::string& name) {
  json faecher = store::zeilen(v, FAECHER_SQL, kind_id);
  std::string gesucht = text::trim(name);
  for (const auto& f : faecher)
    if (f["name"].is_string() && agent::name_gleich(f["name"].get_ref<const std::string&>(), gesucht))
      return zahl_wert(f["id"]).value_or(0);
  throw Meldung{"Subject '" + name + "' not found. Subjects: " + namen(faecher)};
}

json pruefung(const json& zeile) {
  json themen = json::array();
  // Rows come in two shapes: with the topics as a ready value in "themen", or as JSON text in
  // "themen_json". The ready value wins, and text that cannot be parsed leaves an empty list.
  if (const json* t = jsontext::feld(zeile, "themen")) {
    themen = *t;
  } else if (auto roh = jsontext::text_feld(zeile, "themen_json")) {
    if (auto gelesen = jsontext::lesen(*roh)) themen = std::move(*gelesen);
  }
  return {{"id", feld(zeile, "id")},     {"subject", feld(zeile, "fach")}, {"type", feld(zeile, "art")},
          {"date", feld(zeile, "datum")}, {"topics", themen},               {"note", feld(zeile, "notiz")}};
}

// Has no branch for add_material, which would end as an unknown tool here; werkzeug picks it out
// before taking the connection. Errors leave as exceptions, so callers outside werkzeug_ausgang
// must catch Meldung themselves.
json werkzeug_ausfuehren(db::Verbindung& v, const std::string& name, const json& arg, Datum heute) {
  if (name == "list_children") return list_children(v);
  if (name == "get_progress") return get_progress(v, arg, heute);
  if (name == "list_material") return list_material(v, arg);
  if (name == "list_exams") return list_exams(v, arg, heute);
  if (name == "add_exam") return add_exam(v, arg);
  if (name == "add_vocabulary") return add_vocabulary(v, arg, heute);
  throw Meldung{"Unknown tool: " + name};
}

namespace {

json text_oder_null(const json& arg, const char* schluessel) {
  auto t = text(arg, schluessel);
  return t ? json(*t) : json(nullptr);
}

// The child is found in a job of its own; the page then goes through the
// agents' intake, which takes the database again for its own steps.
Ausgang add_material(const Zustand& z, const json& arg) {
  // Meldung is carried out as a value because werkzeug, the caller, catches only store::Fehler and
  // would not turn it into a reply. The hold on the connection ends with this job, before the
  // intake starts.
  auto kind = mit(z, [&](db::Verbindung& v) -> std::variant<std::string, Meldung> {
    try {
      return kind_finden(v, feld(arg, "child")).second;
    } catch (const Meldung& m) {
      return m;
    }
  });
  if (auto* m = std::get_if<Meldung>(&kind)) return Ausgang::fehler(m->text);
  // The intake has its own German keys and takes the child by its stored name, not by id. The file
  // content is passed on still in base64.
  json stoff = {{"kind", std::get<std::string>(kind)},
                {"fach", text_oder_null(arg, "subject")},
                {"titel", text_oder_null(arg, "title")},
                {"text", text_oder_null(arg, "text")}};
  if (const json* datei = jsontext::feld(arg, "file"))
    stoff["datei"] = {{"name", feld(*datei, "name")}, {"inhalt", feld(*datei, "base64")}};
  std::string lesefehler;
  auto neu = agent::stoff_lesen(stoff, &lesefehler);
  if (!neu) return Ausgang::fehler(lesefehler);
  json seite = agent::stoff_anlegen(z, *neu);
  return Ausgang::ok({{"id", feld(seite, "id")},
                      {"title", feld(seite, "titel")},
                      {"subject", feld(seite, "fach")},
                      {"status", feld(seite, "status")},
                      {"note", "Processing; it will then wait for the family's approval under 'Stoff'."}});
}

}  // namespace

// The order of the handlers matters: SQLite::Exception is itself a std::exception and would
// otherwise be reported as an internal error. The agent gets the text of a Meldung or store error,
// but for an unexpected exception only INTERN_TEXT, while the details go to the log.
Ausgang werkzeug_ausgang(db::Verbindung& v, const std::string& name, const json& argumente, Datum heute) {
  try {
    return Ausgang::ok(werkzeug_ausfuehren(v, name, argumente, heute));
  } catch (const Meldung& m) {
    return Ausgang::fehler(m.text);
  } catch (const store::Fehler& f) {
    return Ausgang::fehler(f.text());
  } catch (const SQLite::Exception& e) {
    return Ausgang::fehler(store::Fehler::datenbank(e.what()).text());
  } catch (const std::exception& e) {
    protokoll::fehler(std::string("Interner Fehler: ") + e.what());
    return Ausgang::fehler(store::INTERN_TEXT);
  }
}

Ausgang werkzeug(const Zustand& z, const std::string& name, const json& argumente) {
  try {
    if (name == "add_material") return add_material(z, argumente);
    const Datum tag = heute();
    // Tool errors are already results when they leave this job; the handler below serves the
    // intake and a failure to get the connection.
    return mit(z, [&](db::Verbindung& v) { return werkzeug_ausgang(v, name, argumente, tag); });
  } catch (const store::Fehler& f) {
    return Ausgang::fehler(f.text());
  }
}

}  // namespace mcp
