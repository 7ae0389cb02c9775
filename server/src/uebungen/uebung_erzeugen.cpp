/*
 * Turns a subject's released units into a stored exercise in three phases: one database step
 * gathers the material, the AI is called with no database held, and a second step stores the
 * checked questions. The AI's reply is filtered rather than trusted: unusable questions are
 * dropped, and type, points and number are set here. Grading later relies on those values, above
 * all on numbers without gaps and on a choice solution that repeats one of its options. If nothing
 * usable remains, no exercise is created.
 */
#include "uebungen/uebung_erzeugen.hpp"

// Has to precede the include: it maps the generic PCRE2 names to the 8-bit functions, which fit
// UTF-8 text and the code type the header declares.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "basis/jsontext.hpp"
#include "basis/text.hpp"
#include "familie/laender.hpp"
#include "ki/ki.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"
#include "uebungen/uebung_texte.hpp"
#include "uebungen/uebungen.hpp"

using json = nlohmann::json;

Muster::Muster(std::string_view ausdruck) {
  int fehler = 0;
  PCRE2_SIZE stelle = 0;
  // UTF makes PCRE2 read characters instead of bytes, and UCP gives \b and \d their Unicode
  // meaning; without it the \b before "übung" would not see "ü" as a letter.
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(ausdruck.data()), ausdruck.size(), PCRE2_UTF | PCRE2_UCP,
                        &fehler, &stelle, nullptr);
  if (!code_) throw std::logic_error("Muster lässt sich nicht übersetzen");
}

Muster::~Muster() { pcre2_code_free(code_); }

bool Muster::trifft(std::string_view roh) const {
  // Texts from parsed JSON are valid UTF-8; anything else is repaired
  // rather than refused by the matcher.
  const std::string text = text::ist_utf8(roh) ? std::string(roh) : text::lossy(roh);
  // Each call has its own match data, since matching writes to it; the compiled code is only read
  // and can be shared by threads.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> daten(
      pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
  if (!daten) throw std::bad_alloc();
  int n = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, daten.get(), nullptr);
  // No match and matching errors are both negative and count as not found; 0 would still be a
  // match.
  return n >= 0;
}

// "Blatt" and "Material" match as whole words only, so "Blattader" passes. "Seite" needs a digit
// after it: "Seite 3" matches, "Welche Seite ist länger?" does not.
const Muster& blattbezug() {
  // A function-local static is initialised once, under the compiler's guard.
  static const Muster muster(
      "(?i)\\b(material|arbeitsblatt|blatt)\\b|\\b(buch)?seite\\s*\\d|"
      "\\b(aussage|aufgabe|beispielsatz|übung|nummer)\\s*\\d|\\bangekreuzt|\\bmarkiert\\b");
  return muster;
}

namespace {

// The option a choice question's solution names: an equal one, else the
// first that begins with it (so an empty solution names the first option).
const std::string* passende_option(const std::vector<std::string>& optionen, const std::string& loesung) {
  // Equality is tried on all options before any prefix: with "10" and "1" on offer, the solution
  // "1" must name the second, while the prefix search would stop at "10".
  for (const auto& o : optionen)
    if (gleich(o, loesung)) return &o;
  // Lets a bare letter name its option: "B" finds "b) Wien". The returned pointer refers into
  // `optionen` and is valid only as long as that vector.
  const std::string anfang = text::klein(loesung);
  for (const auto& o : optionen)
    if (text::klein(o).starts_with(anfang)) return &o;
  return nullptr;
}

}  // namespace

json fragen_pruefen(const json& antwort) {
  json ergebnis = json::array();
  const json* fragen = jsontext::feld(antwort, "fragen");
  if (!fragen || !fragen->is_array()) return ergebnis;
  for (const json& element : *fragen) {
    auto frage_feld = jsontext::text_feld(element, "frage");
    if (!frage_feld) continue;
    const std::string& frage = *frage_feld;
    if (frage.empty() || blattbezug().trifft(frage)) continue;
    std::string typ = "kurzantwort";
    // An unknown or missing type becomes "kurzantwort", so the question is kept.
    if (auto t = jsontext::text_feld(element, "typ"); t == "auswahl" || t == "rechnen") typ = *t;
    json kopie = element;
    if (typ == "auswahl") {
      std::vector<std::string> optionen;
      if (const json* liste = jsontext::feld(element, "optionen"); liste && liste->is_array())
        for (const json& o : *liste)
          if (o.is_string()) optionen.push_back(o.get<std::string>());
      const std::string loesung = jsontext::text_feld(element, "loesung").value_or("");
      if (optionen.empty()) continue;
      const std::string* treffer = passende_option(optionen, loesung);
      // Only string options were collected, so three texts and a number count as 3 and the
      // question is dropped.
      if (!treffer || optionen.size() != 4) continue;
      // The option's full text replaces an abbreviated solution, because grading compares the
      // child's answer with this member.
      kopie["loesung"] = *treffer;
    }
    kopie["typ"] = typ;
    // Overrides the points the AI gave. A right choice answer earns exactly 1 in grading, so its
    // maximum must be 1.
    kopie["punkte"] = typ == "auswahl" ? 1 : 2;
    // Counts kept questions, not positions: if the second of three is dropped, the third gets
    // number 2.
    kopie["nr"] = ergebnis.size() + 1;
    ergebnis.push_back(std::move(kopie));
  }
  return ergebnis;
}

namespace {

// Released units of the subject's pages, newest page first, at most 60.
const char* const EINHEITEN_SQL =
    "SELECT e.id,e.art,e.titel,e.inhalt FROM einheiten e JOIN quellen q ON q.id=e.quelle_id\n"
    "         WHERE q.fach_id=? AND e.freigegeben=1 ORDER BY q.id DESC, e.sortierung LIMIT ?";
constexpr std::int64_t EINHEITEN_MAX = 60;

// What the first database step hands over to the work done after it.
struct Vorlage {
  std::int64_t kind_id = 0;
  std::string fach;
  json einheiten;
  std::vector<std::string> schon_gestellt;
};

}  // namespace

bool neue_uebung_passt(const json& k) {
  if (!k.is_object() || !jsontext::zahl_feld(k, "fach_id")) return false;
  // An absent or null exam is allowed, but one of another type is refused here; uebung_erzeugen
  // would otherwise treat it as no exam at all.
  const json* pruefung = jsontext::feld(k, "pruefung_id");
  return !pruefung || pruefung->is_null() || jsontext::zahl_feld(k, "pruefung_id");
}

http::Antwort uebung_erzeugen(const Zustand& z, const http::Anfrage& a) {
  const std::int64_t fach_id = *jsontext::zahl_feld(a.daten, "fach_id");
  const std::optional<std::int64_t> pruefung_id = jsontext::zahl_feld(a.daten, "pruefung_id");

  Vorlage vorlage = mit(z, [&](db::Verbindung& v) {
    Vorlage vl;
    std::tie(vl.kind_id, vl.fach) = store::fach_info(v, fach_id);
    // An exam must exist and belong to the subject's child before the AI is
    // paid for; the column's reference would only refuse it afterwards.
    if (pruefung_id) {
      json p = store::zeilen(v, "SELECT kind_id FROM pruefungen WHERE id=?", *pruefung_id);
      // An unknown exam and one of another child give the same error.
      if (p.empty() || p[0]["kind_id"] != vl.kind_id) throw store::Fehler::nicht_gefunden("Prüfung");
    }
    vl.einheiten = store::zeilen(v, EINHEITEN_SQL, {fach_id, EINHEITEN_MAX});
    vl.schon_gestellt = store::schon_gestellt(v, fach_id);
    return vl;
  });
  if (vorlage.einheiten.empty())
    throw store::Fehler::ungueltig("Zu " + vorlage.fach +
                                   " ist noch kein Stoff freigegeben. Zuerst eine Seite fotografieren und freigeben.");

  json wissen = json::array();
  for (const json& e : vorlage.einheiten)
    wissen.push_back({{"art", e["art"]}, {"inhalt", e["inhalt"]}, {"nr", wissen.size() + 1}, {"titel", e["titel"]}});
  const json anfrage = {{"fach", vorlage.fach}, {"schon_gestellt", vorlage.schon_gestellt}, {"wissen", wissen}};

  KiErgebnis r = ki_aufruf(z, "fragen", std::string(uebungstexte::PROMPT_FRAGEN), json(jsontext::schreiben(anfrage)),
                           16000);
  if (auto* meldung = std::get_if<std::string>(&r)) throw store::Fehler::ungueltig(*meldung);
  json fragen = fragen_pruefen(std::get<json>(r));
  if (fragen.empty())
    throw store::Fehler::ungueltig(
        "Die KI hat keine brauchbaren Fragen geliefert. Bitte nochmal versuchen oder mehr Stoff freigeben.");

  // Uses the child read before the AI call; the lookup is not repeated.
  const std::int64_t id = mit(z, [&](db::Verbindung& v) {
    return store::uebung_anlegen(v, vorlage.kind_id, fach_id, pruefung_id, fragen);
  });
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::uebung(v, id); }));
}
