/*
 * Builds the tool catalogue as JSON and decides which part of it an access sees. werkzeuge
 * describes the tools, RECHTE maps each name to a right, and erlaubte_werkzeuge joins the two by
 * name. The same recht lookup guards the actual call, so a tool that is hidden from the list is
 * also refused when called. A new tool needs an entry in both places and a branch that runs it.
 */
#include "mcp/katalog.hpp"

#include <array>
#include <utility>

#include "basis/jsontext.hpp"
#include "basis/text.hpp"

namespace mcp {

namespace {

// Starts with a space because it is appended directly to the description of each tool that changes
// data.
constexpr const char* WARNUNG =
    " Changes data in Quarzmolch: only call this when the user asked for exactly this change; otherwise ask "
    "first.";

struct Recht {
  const char* werkzeug;
  const char* recht;
};

// A name missing here has no right at all: recht returns nothing, the tool is left out of the list
// and a call is refused. The names must match those in werkzeuge() byte for byte, and the array
// size must grow with the table.
constexpr std::array<Recht, 7> RECHTE{{
    {"list_children", "read"},
    {"get_progress", "read"},
    {"list_material", "read"},
    {"add_material", "material.write"},
    {"list_exams", "read"},
    {"add_exam", "exam.write"},
    {"add_vocabulary", "vocabulary.write"},
}};

// With pflicht left null the schema has no "required" member, so each argument is optional. A
// brace list of plain strings such as {"subject", "date"} becomes a JSON array, while a list of
// pairs, as used for eigenschaften, becomes an object.
json werkzeug(const char* name, const char* titel, std::string beschreibung, json eigenschaften,
              json annotationen, json pflicht = nullptr) {
  json schema = {{"type", "object"}, {"properties", std::move(eigenschaften)}};
  if (!pflicht.is_null()) schema["required"] = std::move(pflicht);
  return {{"name", name},
          {"title", titel},
          {"description", std::move(beschreibung)},
          {"inputSchema", std::move(schema)},
          {"annotations", std::move(annotationen)}};
}

// The other hints are left out because MCP gives the destructive and idempotent ones a meaning
// only for tools that are not read-only.
json lesend() { return {{"readOnlyHint", true}}; }

}  // namespace

json schreibend() {
  return {{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", false}, {"openWorldHint", false}};
}

json werkzeuge() {
  const json kind = {
      {"type", "string"},
      {"description", "Child's first name (see list_children). May be omitted if there is only one child."}};
  const json text_typ = {{"type", "string"}};

  json liste = json::array();
  liste.push_back(werkzeug("list_children", "Kinder und Fächer",
                           "Children with their school year (Klasse) and active subjects.", json::object(),
                           lesend()));
  liste.push_back(werkzeug("get_progress", "Lernstand",
                           "Learning progress of a child: per subject the approved learning units and % correct "
                           "in the last 60 days, upcoming exams, pages waiting for approval, recent practice "
                           "sessions and vocabulary due today.",
                           {{"child", kind}}, lesend()));
  // The default of 30 is repeated in list_material, which also clamps the limit to 1..200; change
  // both together.
  liste.push_back(werkzeug(
      "list_material", "Stoff",
      "Pages of school material of a child, newest first, with status (erkennen/strukturieren = processing, "
      "zur_freigabe = waiting for the family's approval, freigegeben = approved, fehler = failed).",
      {{"child", kind}, {"subject", text_typ}, {"limit", {{"type", "integer"}, {"default", 30}}}}, lesend()));
  // Only the subject is required by the schema. That either text or file must be given stands only
  // in the description, so it has to be checked when the material is read.
  liste.push_back(werkzeug(
      "add_material", "Stoff übertragen",
      std::string("Send school material (text or a file) to Quarzmolch, e.g. from OneNote, Teams, Moodle or a "
                  "teacher's email. It is processed like a photographed page and appears under 'Stoff' waiting "
                  "for the family's approval. Give either text or file.") +
          WARNUNG,
      {{"child", kind},
       {"subject", {{"type", "string"}, {"description", "Subject name, e.g. Englisch, Mathematik"}}},
       {"title", {{"type", "string"}, {"description", "Short title, e.g. 'Unit 4 vocabulary'"}}},
       {"text", {{"type", "string"}, {"description", "The material as plain text"}}},
       {"file",
        {{"type", "object"},
         {"description", "A file instead of text: JPEG, PNG, HEIC, PDF or TXT, max 20 MB"},
         {"properties",
          {{"name", {{"type", "string"}, {"description", "File name with extension"}}}, {"base64", text_typ}}},
         {"required", {"name", "base64"}}}}},
      schreibend(), {"subject"}));
  liste.push_back(werkzeug("list_exams", "Prüfungen",
                           "Exams (Schularbeiten, Tests) of a child with date, subject and topics. Past exams "
                           "only if include_past is true.",
                           {{"child", kind}, {"include_past", {{"type", "boolean"}, {"default", false}}}},
                           lesend()));
  liste.push_back(werkzeug(
      "add_exam", "Prüfung eintragen",
      std::string("Add an exam. Practice questions then focus on its topics.") + WARNUNG,
      {{"child", kind},
       {"subject", text_typ},
       {"date", {{"type", "string"}, {"description", "YYYY-MM-DD"}}},
       {"type",
        {{"type", "string"},
         {"description", "Schularbeit (only German, English, Maths), Test, Wiederholung … (default: Schularbeit in "
                         "those subjects, otherwise Test)"}}},
       {"topics", {{"type", "array"}, {"items", text_typ}}},
       {"note", text_typ}},
      schreibend(), {"subject", "date"}));
  liste.push_back(werkzeug(
      "add_vocabulary", "Vokabeln hinzufügen",
      std::string("Add English vocabulary to the child's vocabulary trainer. Duplicates are skipped.") + WARNUNG,
      {{"child", kind},
       {"words",
        {{"type", "array"},
         {"items",
          {{"type", "object"},
           {"properties", {{"english", text_typ}, {"german", text_typ}}},
           {"required", {"english", "german"}}}}}}},
      schreibend(), {"words"}));
  return liste;
}

std::optional<std::string> recht(std::string_view werkzeug) {
  for (const auto& r : RECHTE)
    if (werkzeug == r.werkzeug) return std::string(r.recht);
  return std::nullopt;
}

json erlaubte_werkzeuge(const Zugang& zugang) {
  json erlaubt = json::array();
  json alle = werkzeuge();
  if (!alle.is_array()) return erlaubt;
  // A mutable reference, so that an entry can be moved out of the local array; its name is copied
  // before that. An access for which darf passes only "read" gets four of the seven tools, and one
  // without rights gets an empty array.
  for (auto& w : alle) {
    auto name = jsontext::text_feld(w, "name");
    if (!name) continue;
    auto r = recht(*name);
    if (r && !zugang.rechte.empty() && zugang.darf(*r)) erlaubt.push_back(std::move(w));
  }
  return erlaubt;
}

// Blank counts as missing: "  Englisch " gives "Englisch", while "   " gives nothing, so callers
// need no second test for emptiness. text::trim still names the namespace, since lookup before ::
// ignores functions such as this one.
std::optional<std::string> text(const json& wert, const std::string& schluessel) {
  auto roh = jsontext::text_feld(wert, schluessel);
  if (!roh) return std::nullopt;
  std::string t = text::trim(*roh);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace mcp
