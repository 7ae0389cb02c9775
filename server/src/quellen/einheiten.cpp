/*
 * Takes a page from its evaluation result to released learning units. quelle_ki_setzen stores the
 * result's "wissen" entries as unit rows, marks whether each quote occurs in the page text, and
 * puts the page in status zur_freigabe. quelle_freigeben then applies a person's choices, sets the
 * page to freigegeben and, for English, makes cards from its vocabulary units. Both do their
 * writes in one transaction on the caller's connection. Quotes and page text are compared in the
 * reduced form that normal builds, so case, punctuation and line breaks don't matter.
 */
#include "quellen/einheiten.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

#include "basis/jsontext.hpp"
#include "basis/text.hpp"
#include "karten/vokabeln.hpp"
#include "quellen/seiten.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"

namespace store {

namespace {

using json = nlohmann::json;

// A non-object, a missing key and a value that isn't a string all give the default, so a malformed
// entry still yields a row.
std::string text_oder(const json& objekt, const char* schluessel, const char* standard) {
  if (!objekt.is_object()) return standard;
  auto it = objekt.find(schluessel);
  if (it == objekt.end() || !it->is_string()) return standard;
  return it->get<std::string>();
}

// Finds the longest run of code points common to both, keeping two rows of the usual table: neu[i
// + 1] is the length of the common run ending at q[i] and the current character of t. Time grows
// with the product of both lengths.
bool beleg_in_normal(const std::u32string& q, const std::u32string& t) {
  if (q.empty() || t.empty()) return false;
  std::vector<std::uint32_t> alt(q.size() + 1, 0), neu(q.size() + 1, 0);
  std::size_t laengste = 0;
  for (char32_t c : t) {
    // Mismatches are skipped below, so without this reset they would keep lengths from two
    // characters ago.
    std::fill(neu.begin(), neu.end(), 0);
    for (std::size_t i = 0; i < q.size(); ++i) {
      if (q[i] != c) continue;
      neu[i + 1] = alt[i] + 1;
      laengste = std::max<std::size_t>(laengste, neu[i + 1]);
    }
    std::swap(alt, neu);
  }
  // The run must cover at least 60 percent of the quote: for 10 code points, 6 pass (60 >= 60) and
  // 5 do not (50 < 60).
  return laengste * 10 >= q.size() * 6;
}

}  // namespace

// Keeps letters and digits in lower case and turns any stretch of other characters between them
// into one space: "Der  Hund, 3!" becomes "der hund 3".
std::u32string normal(std::string_view eingabe) {
  std::u32string aus;
  bool luecke = false;
  auto nehmen = [&](char32_t c) {
    if (u_isalnum(static_cast<UChar32>(c))) {
      // The space is written when the next letter or digit arrives, so none stands at the start or
      // end.
      if (luecke && !aus.empty()) aus.push_back(U' ');
      luecke = false;
      aus.push_back(c);
    } else {
      luecke = true;
    }
  };
  for (char32_t c : text::codepunkte(eingabe)) {
    if (c < 0x80) {
      nehmen(c >= U'A' && c <= U'Z' ? c + 32 : c);
      continue;
    }
    std::string eins;
    text::anhaengen(eins, c);
    // Lower-casing may turn one code point into several, so each result passes through nehmen.
    for (char32_t k : text::codepunkte(text::klein(eins))) nehmen(k);
  }
  return aus;
}

bool beleg_im_text(std::string_view beleg, std::string_view text) {
  return beleg_in_normal(normal(beleg), normal(text));
}

void quelle_ki_setzen(db::Verbindung& v, std::int64_t id, const json& ergebnis) {
  Transaktion t(v);
  json z = zeilen(v, "SELECT text,kind_id,fach_id FROM quellen WHERE id=?", id);
  if (z.empty()) throw Fehler::datenbank("Seite " + std::to_string(id) + " gibt es nicht mehr");
  std::string seitentext = z[0]["text"].is_string() ? z[0]["text"].get<std::string>() : "";
  std::int64_t kind_id = z[0]["kind_id"].is_number_integer() ? z[0]["kind_id"].get<std::int64_t>() : 0;
  Wert fach = nullptr;
  // A subject already on the page wins over the one named in the result.
  if (z[0]["fach_id"].is_number_integer()) {
    fach = z[0]["fach_id"].get<std::int64_t>();
  } else if (ergebnis.is_object() && ergebnis.contains("fach") && ergebnis["fach"].is_string()) {
    std::string name = ergebnis["fach"].get<std::string>();
    // The name may also begin with the subject's: "Mathematik 5b" finds "Mathematik". Without a
    // match the page stays without a subject.
    json f = zeilen(v,
                    "SELECT id FROM faecher WHERE kind_id=? AND (lower(name)=lower(?) OR lower(?) LIKE lower(name)||'%')",
                    {kind_id, name, name});
    if (!f.empty()) fach = f[0]["id"].get<std::int64_t>();
  }

  // Old units go first, released ones included, so a second run replaces them instead of adding
  // duplicates.
  ausfuehren(v, "DELETE FROM einheiten WHERE quelle_id=?", {id});
  json wissen = ergebnis.is_object() && ergebnis.contains("wissen") && ergebnis["wissen"].is_array()
                    ? ergebnis["wissen"]
                    : json::array();
  std::u32string t_normal = normal(seitentext);
  for (std::size_t i = 0; i < wissen.size(); ++i) {
    const json& e = wissen[i];
    std::string beleg = text_oder(e, "beleg", "");
    // A quote that isn't found doesn't drop the unit; it is stored with beleg_gefunden 0.
    bool gefunden = beleg_in_normal(normal(beleg), t_normal);
    ausfuehren(v,
               "INSERT INTO einheiten(quelle_id,art,titel,inhalt,beleg,beleg_gefunden,sortierung) VALUES(?,?,?,?,?,?,?)",
               {id, text_oder(e, "art", "fakt"), text_oder(e, "titel", ""), text_oder(e, "inhalt", ""), beleg,
                std::int64_t{gefunden ? 1 : 0}, static_cast<std::int64_t>(i)});
  }

  json gespeichert = ergebnis;
  // The entries now live as rows in einheiten, so ki keeps just the rest of the result.
  if (gespeichert.is_object()) gespeichert.erase("wissen");
  Wert seitentyp = nullptr;
  if (ergebnis.is_object() && ergebnis.contains("seitentyp") && ergebnis["seitentyp"].is_string())
    seitentyp = ergebnis["seitentyp"].get<std::string>();
  ausfuehren(v,
             "UPDATE quellen SET seitentyp=?,ki=?,fach_id=?,titel=coalesce(nullif(?,''),titel),"
             "status='zur_freigabe',fehler=NULL,geaendert=? WHERE id=?",
             {seitentyp, jsontext::schreiben(gespeichert), fach, text_oder(ergebnis, "thema", ""), jetzt(), id});
  t.commit();
}

json quelle_freigeben(db::Verbindung& v, std::int64_t id, const json& koerper) {
  Transaktion t(v);
  if (auto fach = ganzzahl(koerper, "fach_id"))
    ausfuehren(v, "UPDATE quellen SET fach_id=? WHERE id=?", {*fach, id});
  if (auto titel = text(koerper, "titel"); titel && !titel->empty())
    ausfuehren(v, "UPDATE quellen SET titel=? WHERE id=?", {*titel, id});
  // Read after the updates, so a subject sent with this very call satisfies the check below. An
  // unknown id changed no row and ends here as not found.
  json z = zeilen(v, "SELECT fach_id,kind_id FROM quellen WHERE id=?", id);
  if (z.empty()) throw Fehler::nicht_gefunden("Seite");
  if (!z[0]["fach_id"].is_number_integer()) throw Fehler::ungueltig("Bitte zuerst ein Fach wählen.");
  std::int64_t fach = z[0]["fach_id"].get<std::int64_t>();

  if (koerper.is_object() && koerper.contains("einheiten") && koerper["einheiten"].is_array()) {
    for (const json& e : koerper["einheiten"]) {
      auto eid = ganzzahl(e, "id");
      if (!eid) continue;
      auto freigeben = e.find("freigegeben");
      // Anything but a true "freigegeben" deletes the unit, a missing flag too. Units the body
      // doesn't list stay as they are.
      if (freigeben != e.end() && freigeben->is_boolean() && freigeben->get<bool>()) {
        auto titel = text(e, "titel"), inhalt = text(e, "inhalt");
        ausfuehren(v,
                   "UPDATE einheiten SET freigegeben=1,titel=coalesce(?,titel),inhalt=coalesce(?,inhalt) "
                   "WHERE id=? AND quelle_id=?",
                   {titel ? Wert{*titel} : Wert{nullptr}, inhalt ? Wert{*inhalt} : Wert{nullptr}, *eid, id});
      } else {
        ausfuehren(v, "DELETE FROM einheiten WHERE id=? AND quelle_id=?", {*eid, id});
      }
    }
  }
  ausfuehren(v, "UPDATE quellen SET status='freigegeben',geaendert=? WHERE id=?", {jetzt(), id});

  if (ist_englisch(v, fach)) {
    std::int64_t kind = z[0]["kind_id"].get<std::int64_t>();
    Datum tag = heute();
    json vokabeln = zeilen(
        v, "SELECT titel,inhalt FROM einheiten WHERE quelle_id=? AND freigegeben=1 AND art='vokabel'", id);
    for (const json& w : vokabeln) {
      std::string fremd = w["titel"].is_string() ? w["titel"].get<std::string>() : "";
      std::string deutsch = w["inhalt"].is_string() ? w["inhalt"].get<std::string>() : "";
      // Counted in characters: a term of 60 still gets a card, one of 61 is skipped but remains a
      // released unit.
      if (text::zeichen(fremd) > 60 || text::zeichen(deutsch) > 120) continue;
      try {
        vokabel_anlegen(v, kind, fach, "vokabel", fremd, deutsch, "stoff", "", tag);
      } catch (const Fehler&) {
        // a card that cannot be made does not stop the release
      }
    }
  }
  t.commit();
  return quelle(v, id);
}

}  // namespace store
