/*
 * Lists, creates, changes and deletes the exams of a child. Creating and changing both pass the
 * request body through pruefung_werte, which reads the date, tidies the topics, checks the subject
 * against the child and settles the kind of exam. The values then go into one INSERT or UPDATE,
 * and the stored row is read back as the answer. Dates are tried in the hyphen form first, then as
 * day and month split at dots or slashes.
 */
#include "familie/pruefungen.hpp"

#include <chrono>
#include <vector>

#include "basis/jsontext.hpp"
#include "store/store.hpp"
#include "basis/text.hpp"

namespace store {

namespace {

using json = nlohmann::json;
using namespace std::chrono;

const char* const DATUM_FEHLER = "Bitte ein gültiges Datum angeben, zum Beispiel 15.3.";

// Large enough to be out of range, small enough never to overflow.
constexpr std::int64_t DECKEL = 1'000'000'000'000LL;

bool ziffer(char c) { return c >= '0' && c <= '9'; }
// A fixed ASCII set instead of std::isspace, which is undefined for the negative values that bytes
// of umlauts have where char is signed.
bool leerzeichen(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Digits from s[i] on (at least one, at most `hoechstens`); advances i.
std::optional<std::int64_t> ziffern(std::string_view s, std::size_t& i, std::size_t hoechstens) {
  std::size_t anfang = i;
  std::int64_t w = 0;
  while (i < s.size() && ziffer(s[i]) && i - anfang < hoechstens) {
    // Beyond DECKEL further digits are consumed but no longer counted. The value was below 10^12
    // before the last step, so it stays below 10^13 and is still far outside the ranges datum_aus
    // accepts.
    if (w < DECKEL) w = w * 10 + (s[i] - '0');
    ++i;
  }
  if (i == anfang) return std::nullopt;
  return w;
}

// A whole piece of digits with an optional leading "+" (or "-" when allowed).
std::optional<std::int64_t> zahl_stueck(std::string_view s, bool minus_erlaubt) {
  std::size_t i = 0;
  bool negativ = false;
  // Steps over the sign and notes whether it was a minus. The rest must be digits to the end: "+5"
  // gives 5, while "", "+" and "5a" give nothing.
  if (i < s.size() && (s[i] == '+' || (minus_erlaubt && s[i] == '-'))) negativ = s[i++] == '-';
  auto w = ziffern(s, i, std::string_view::npos);
  if (!w || i != s.size()) return std::nullopt;
  return negativ ? -*w : *w;
}

// The ranges are tested before the casts, as a large number would change when narrowed. ok() then
// refuses days the month lacks: 30 February fails, and 29 February passes only in a leap year.
std::optional<Datum> datum_aus(std::int64_t j, std::int64_t m, std::int64_t t) {
  if (j < 0 || j > 9999 || m < 1 || m > 12 || t < 1 || t > 31) return std::nullopt;
  Datum d{year{static_cast<int>(j)}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(t)}};
  if (!d.ok()) return std::nullopt;
  return d;
}

// Y-M-D: blanks before each number, nothing after the day; the year has 1 to
// 4 digits, or any number after an explicit sign.
std::optional<Datum> bindestrich_form(std::string_view s) {
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < s.size() && leerzeichen(s[i])) ++i;
  };
  blanks();
  bool vorzeichen = false, negativ = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    vorzeichen = true;
    negativ = s[i++] == '-';
  }
  // Without a sign reading stops after four digits, so in "20245-3-1" the next character is "5"
  // instead of "-" and the form is refused.
  auto j = ziffern(s, i, vorzeichen ? std::string_view::npos : 4);
  if (!j || i >= s.size() || s[i] != '-') return std::nullopt;
  ++i;
  blanks();
  auto m = ziffern(s, i, 2);
  if (!m || i >= s.size() || s[i] != '-') return std::nullopt;
  ++i;
  blanks();
  auto t = ziffern(s, i, 2);
  if (!t || i != s.size()) return std::nullopt;
  // Any year below 0 is turned away by datum_aus.
  return datum_aus(negativ ? -*j : *j, *m, *t);
}

// Going through sys_days counts real calendar days across month and year ends; the result is
// negative when spaeter comes before frueher.
std::int64_t tage_zwischen(Datum frueher, Datum spaeter) {
  return (sys_days(spaeter) - sys_days(frueher)).count();
}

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

std::optional<Datum> datum_lesen(std::string_view roh, Datum heute) {
  std::string s = text::trim(roh);
  if (auto d = bindestrich_form(s)) return d;

  std::vector<std::string_view> teile;
  std::string_view rest = s;
  while (true) {
    // Empty pieces are kept: "15.3." splits into "15", "3" and "", and the empty third piece later
    // counts as no year given.
    auto n = rest.find_first_of("./");
    teile.push_back(rest.substr(0, n));
    if (n == std::string_view::npos) break;
    rest.remove_prefix(n + 1);
  }
  if (teile.size() < 2) return std::nullopt;
  auto tag = zahl_stueck(teile[0], false);
  auto monat = zahl_stueck(teile[1], false);
  if (!tag || !monat) return std::nullopt;

  if (teile.size() >= 3 && !teile[2].empty()) {
    auto jahr = zahl_stueck(teile[2], true);
    if (!jahr) return std::nullopt;
    // Short years belong to this century: 24 becomes 2024, while 100 stays the year 100.
    if (*jahr < 100) *jahr += 2000;
    return datum_aus(*jahr, *monat, *tag);
  }
  std::int64_t dieses = static_cast<int>(heute.year());
  auto d = datum_aus(dieses, *monat, *tag);
  if (!d) return std::nullopt;
  // Read on 10 March 2024, "8.1." lies 62 days back and becomes 2025, whereas "10.1." lies 60 days
  // back and stays in 2024.
  if (tage_zwischen(*d, heute) >= 61) return datum_aus(dieses + 1, *monat, *tag);
  return d;
}

bool hat_schularbeit(const std::string& name) {
  std::string n = text::klein(text::trim(name));
  // A name shorter than the prefix simply compares unequal. "Mathematik" is accepted through
  // "mathe".
  for (std::string_view p : {"deutsch", "englisch", "mathe"})
    if (n.compare(0, p.size(), p) == 0) return true;
  return false;
}

// Only reads from the database and throws on bad input, so neither caller writes before all values
// have passed.
PruefungWerte pruefung_werte(db::Verbindung& v, const json& koerper, std::optional<std::int64_t> kind_id) {
  PruefungWerte w;
  auto fach_id = ganzzahl(koerper, "fach_id");
  if (!fach_id) throw Fehler::ungueltig("Bitte ein Fach wählen.");
  w.fach_id = *fach_id;
  Datum tag = heute();
  auto datum_text_roh = text(koerper, "datum");
  auto datum = datum_text_roh ? datum_lesen(*datum_text_roh, tag) : std::nullopt;
  if (!datum) throw Fehler::ungueltig(DATUM_FEHLER);
  w.datum = datum_text(*datum);

  // Anything but a list counts as no topics, and entries that are blank or not text drop out:
  // ["Brüche", " ", 3] is stored as ["Brüche"].
  json themen = json::array();
  if (koerper.is_object() && koerper.contains("themen") && koerper["themen"].is_array())
    for (const auto& t : koerper["themen"])
      if (t.is_string())
        if (std::string s = text::trim(t.get_ref<const std::string&>()); !s.empty()) themen.push_back(s);
  w.themen = jsontext::schreiben(themen);

  if (!kind_id) {
    // no exam to change: an unknown subject is still reported first
    bool fach_da = !zeilen(v, "SELECT id FROM faecher WHERE id=?", w.fach_id).empty();
    throw Fehler::nicht_gefunden(fach_da ? "Prüfung" : "Fach");
  }
  json fakten;
  try {
    // The condition on kind_id leaves no row for another child's subject, which is then refused
    // like an unknown one. The join also fetches the country and grade needed for the kind of
    // exam.
    fakten = zeilen(v,
                    "SELECT f.name,k.land,k.schulstufe FROM faecher f JOIN kinder k ON k.id=f.kind_id "
                    "WHERE f.id=? AND f.kind_id=?",
                    {w.fach_id, *kind_id});
  } catch (const Fehler&) {
    throw Fehler::nicht_gefunden("Fach");
  }
  if (fakten.empty()) throw Fehler::nicht_gefunden("Fach");
  const json& f = fakten[0];
  std::string name = f["name"].is_string() ? f["name"].get<std::string>() : "";
  std::string land = f["land"].is_string() ? f["land"].get<std::string>() : "";
  const json& stufe = f["schulstufe"];
  // Outside AT there is no restriction. Within AT the grade must be 5 or higher, or not set, and
  // the subject must fit: Mathematik in grade 6 qualifies, but not in grade 4, and Biologie in
  // neither.
  bool moeglich =
      land != "AT" || ((stufe.is_null() || (stufe.is_number_integer() && stufe.get<std::int64_t>() >= 5)) &&
                       hat_schularbeit(name));

  // A kind that was sent is kept as written, except that a "Schularbeit" which is not possible
  // turns into "Test", whatever its upper and lower case. Without one, "Schularbeit" is the
  // default only in AT.
  auto art = text(koerper, "art");
  if (art && !art->empty())
    w.art = (!moeglich && ascii_gleich_ohne_gross(*art, "Schularbeit")) ? "Test" : *art;
  else
    w.art = (land == "AT" && moeglich) ? "Schularbeit" : "Test";
  w.notiz = text(koerper, "notiz").value_or("");
  return w;
}

json pruefung_anlegen(db::Verbindung& v, const json& koerper) {
  auto kind_id = ganzzahl(koerper, "kind_id");
  if (!kind_id) throw Fehler::ungueltig("Kind fehlt");
  PruefungWerte w = pruefung_werte(v, koerper, *kind_id);
  ausfuehren(
      v,
      "INSERT INTO pruefungen(uid,kind_id,fach_id,art,datum,themen,notiz,erstellt) VALUES(?,?,?,?,?,?,?,?)",
      {uid(), *kind_id, w.fach_id, w.art, w.datum, w.themen, w.notiz, jetzt()});
  // letzte_id names no table, so it must directly follow the INSERT on the same connection.
  return pruefung_lesen(v, letzte_id(v));
}

json pruefung_aendern(db::Verbindung& v, std::int64_t id, const json& koerper) {
  // The child comes from the stored exam and not from the body, so a change cannot move an exam to
  // another child. For an unknown exam kind_id stays empty and pruefung_werte throws the matching
  // 404.
  json bisher = zeilen(v, "SELECT kind_id FROM pruefungen WHERE id=?", id);
  std::optional<std::int64_t> kind_id;
  if (!bisher.empty() && bisher[0]["kind_id"].is_number_integer())
    kind_id = bisher[0]["kind_id"].get<std::int64_t>();
  PruefungWerte w = pruefung_werte(v, koerper, kind_id);
  ausfuehren(v, "UPDATE pruefungen SET fach_id=?,art=?,datum=?,themen=?,notiz=? WHERE id=?",
             {w.fach_id, w.art, w.datum, w.themen, w.notiz, id});
  // An UPDATE that matches no row is not an SQL error, so the count has to be asked for.
  if (geaendert(v) == 0) throw Fehler::nicht_gefunden("Prüfung");
  return pruefung_lesen(v, id);
}

}  // namespace store

// Here a.id is the child; when changing or deleting it is the exam.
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

// An id that matches no row is answered with 204 too, so a repeated deletion gives the same
// answer.
http::Antwort pruefung_loeschen(const Zustand& z, const http::Anfrage& a) {
  mit(z, [&](db::Verbindung& v) { store::ausfuehren(v, "DELETE FROM pruefungen WHERE id=?", {a.id}); });
  return http::leer(204);
}
