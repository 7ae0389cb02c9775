#pragma once
// The work behind "tools/call": the bodies of the seven tools, the child and
// subject lookups they share, and the exam object of their results. Each
// tool but add_material runs as one database job; add_material looks up the
// child in one job and then hands the page to the agents' material intake.
// The tools' own messages are English; store errors keep their German text.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "store/db.hpp"
#include "store/hilfen.hpp"
#include "store/zustand.hpp"

namespace mcp {

using json = nlohmann::json;

// What a tool gives back: its value, or the message shown to the client as
// an error result.
struct Ausgang {
  json wert;
  std::optional<std::string> meldung;

  static Ausgang ok(json w) { return {std::move(w), std::nullopt}; }
  static Ausgang fehler(std::string m) { return {nullptr, std::move(m)}; }
};

// A tool's own refusal, carried out of the lookups and bodies.
struct Meldung {
  std::string text;
};

// Runs the tool `name` with its arguments (any JSON value). Only names of
// the catalogue reach it; another name gives a plain message.
Ausgang werkzeug(const Zustand& z, const std::string& name, const json& argumente);

// The child named by `kind` (a name, an id, or nothing for the only child):
// its id and name. Throws Meldung, or store::Fehler from the query.
std::pair<std::int64_t, std::string> kind_finden(db::Verbindung& v, const json& kind);

// The subject of the child with that name (ASCII letters in any case, the
// inactive ones too). Throws Meldung, or store::Fehler from the query.
std::int64_t fach_finden(db::Verbindung& v, std::int64_t kind_id, const std::string& name);

// An exam row as agents see it: id, subject, type, date, topics, note.
json pruefung(const json& zeile);

// The body of one tool on a locked connection (every tool but add_material).
json werkzeug_ausfuehren(db::Verbindung& v, const std::string& name, const json& argumente, Datum heute);

// The same as the tool's result: its own refusal and every failure become
// the message of an error result, with the failure rules of `mit`.
Ausgang werkzeug_ausgang(db::Verbindung& v, const std::string& name, const json& argumente, Datum heute);

}  // namespace mcp
