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

bool beleg_in_normal(const std::u32string& q, const std::u32string& t) {
  if (q.empty() || t.empty()) return false;
  std::vector<std::uint32_t> alt(q.size() + 1, 0), neu(q.size() + 1, 0);
  std::size_t laengste = 0;
  for (char32_t c : t) {
    std::fill(neu.begin(), neu.end(), 0);
    for (std::size_t i = 0; i < q.size(); ++i) {
      if (q[i] != c) continue;
      neu[i + 1] = alt[i] + 1;
      laengste = std::max<std::size_t>(laengste, neu[i + 1]);
    }
    std::swap(alt, neu);
  }
  return laengste * 10 >= q.size() * 6;
}

}  // namespace

std::u32string normal(std::string_view eingabe) {
  std::u32string aus;
  bool luecke = false;
  auto nehmen = [&](char32_t c) {
    if (u_isalnum(static_cast<UChar32>(c))) {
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
  std::string seitentext = jsontext::text_feld(z[0], "text").value_or("");
  std::int64_t kind_id = jsontext::zahl_feld(z[0], "kind_id").value_or(0);
  Wert fach = nullptr;
  if (z[0]["fach_id"].is_number_integer()) {
    fach = z[0]["fach_id"].get<std::int64_t>();
  } else if (auto fach_name = jsontext::text_feld(ergebnis, "fach")) {
    std::string name = *fach_name;
    json f = zeilen(v,
                    "SELECT id FROM faecher WHERE kind_id=? AND (lower(name)=lower(?) OR lower(?) LIKE lower(name)||'%')",
                    {kind_id, name, name});
    if (!f.empty()) fach = f[0]["id"].get<std::int64_t>();
  }

  ausfuehren(v, "DELETE FROM einheiten WHERE quelle_id=?", {id});
  const json* wissen_feld = jsontext::feld(ergebnis, "wissen");
  json wissen = wissen_feld && wissen_feld->is_array() ? *wissen_feld : json::array();
  std::u32string t_normal = normal(seitentext);
  for (std::size_t i = 0; i < wissen.size(); ++i) {
    const json& e = wissen[i];
    std::string beleg = jsontext::text_feld(e, "beleg").value_or("");
    bool gefunden = beleg_in_normal(normal(beleg), t_normal);
    ausfuehren(v,
               "INSERT INTO einheiten(quelle_id,art,titel,inhalt,beleg,beleg_gefunden,sortierung) VALUES(?,?,?,?,?,?,?)",
               {id, jsontext::text_feld(e, "art").value_or("fakt"), jsontext::text_feld(e, "titel").value_or(""),
                jsontext::text_feld(e, "inhalt").value_or(""), beleg,
                std::int64_t{gefunden ? 1 : 0}, static_cast<std::int64_t>(i)});
  }

  json gespeichert = ergebnis;
  if (gespeichert.is_object()) gespeichert.erase("wissen");
  Wert seitentyp = nullptr;
  if (auto typ = jsontext::text_feld(ergebnis, "seitentyp")) seitentyp = *typ;
  ausfuehren(v,
             "UPDATE quellen SET seitentyp=?,ki=?,fach_id=?,titel=coalesce(nullif(?,''),titel),"
             "status='zur_freigabe',fehler=NULL,geaendert=? WHERE id=?",
             {seitentyp, jsontext::schreiben(gespeichert), fach, jsontext::text_feld(ergebnis, "thema").value_or(""), jetzt(), id});
  t.commit();
}

json quelle_freigeben(db::Verbindung& v, std::int64_t id, const json& koerper) {
  Transaktion t(v);
  if (auto fach = jsontext::zahl_feld(koerper, "fach_id"))
    ausfuehren(v, "UPDATE quellen SET fach_id=? WHERE id=?", {*fach, id});
  if (auto titel = text(koerper, "titel"); titel && !titel->empty())
    ausfuehren(v, "UPDATE quellen SET titel=? WHERE id=?", {*titel, id});
  json z = zeilen(v, "SELECT fach_id,kind_id FROM quellen WHERE id=?", id);
  if (z.empty()) throw Fehler::nicht_gefunden("Seite");
  if (!z[0]["fach_id"].is_number_integer()) throw Fehler::ungueltig("Bitte zuerst ein Fach wählen.");
  std::int64_t fach = z[0]["fach_id"].get<std::int64_t>();

  if (const json* einheiten = jsontext::feld(koerper, "einheiten"); einheiten && einheiten->is_array()) {
    for (const json& e : *einheiten) {
      auto eid = jsontext::zahl_feld(e, "id");
      if (!eid) continue;
      if (jsontext::wahr_feld(e, "freigegeben").value_or(false)) {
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
      std::string fremd = jsontext::text_feld(w, "titel").value_or("");
      std::string deutsch = jsontext::text_feld(w, "inhalt").value_or("");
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
