/*
 * Stores learning cards in SQLite and answers the HTTP requests that list, add, change and delete
 * them. The functions in `store` work on a connection they are given; the request handlers get
 * theirs through `mit`. A pasted list is split by liste_paare, cut into steps by
 * vokabeln_schrittweise and passed on to vokabeln_paare, which calls vokabel_anlegen for each
 * usable pair; a single card goes there directly. The unique key on child, kind and word decides
 * what counts as new, so sending the same list twice adds nothing the second time.
 */
#include "karten/vokabeln.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>

#include "basis/protokoll.hpp"
#include "basis/text.hpp"
#include "basis/jsontext.hpp"

namespace store {

namespace {

// The order is the priority. The dashes need their spaces, so that "well-known - bekannt" is not
// split inside the first word.
constexpr std::array<std::string_view, 5> TRENNER = {"=", "\t", " \u2013 ", " - ", ";"};

}  // namespace

// The subquery names `faecher.kind_id`, so the test fits only queries that read `faecher` under
// its own name. SQLite's built-in lower() folds ASCII alone: "Inglés" matches, "INGLÉS" does not.
// The outer parentheses let callers put an AND in front.
const char* const ENGLISCH_BEDINGUNG =
    "(lower(name) LIKE 'englisch%' OR lower(name) LIKE 'engels%' OR lower(name) LIKE 'anglais%' OR "
    "lower(name) LIKE 'inglese%' OR lower(name) LIKE 'inglés%' OR lower(name) LIKE 'ingles%' OR "
    "(lower(name) LIKE 'english%' AND (SELECT land FROM kinder WHERE id=faecher.kind_id)<>'IE'))";

bool vokabel_anlegen(db::Verbindung& v, std::int64_t kind_id, std::optional<std::int64_t> fach_id,
                     const std::string& art, const std::string& fremd_roh, const std::string& deutsch_roh,
                     const std::string& quelle, const std::string& hinweis, Datum faellig) {
  const std::string fremd = text::trim(fremd_roh);
  const std::string deutsch = text::trim(deutsch_roh);
  if (fremd.empty() || (deutsch.empty() && art == "vokabel"))
    throw Fehler::ungueltig("Bitte beide Felder ausfüllen.");
  if (text::zeichen(fremd) > FREMD_MAX || text::zeichen(deutsch) > DEUTSCH_MAX)
    throw Fehler::ungueltig("Das ist zu lang für eine Karteikarte.");
  const std::string tag = datum_text(faellig);
  // The conflict target needs a unique index on exactly these three columns. `art` is part of it,
  // so a word can be both a vocabulary and a spelling card.
  ausfuehren(v,
             "INSERT INTO vokabeln(kind_id,fach_id,art,fremd,deutsch,quelle,hinweis,faellig,erstellt) "
             "VALUES(?,?,?,?,?,?,?,?,?) ON CONFLICT(kind_id,art,fremd) DO NOTHING",
             {kind_id, fach_id ? Wert{*fach_id} : Wert{nullptr}, art, fremd, deutsch, quelle, hinweis, tag,
              jetzt()});
  // The change count tells an insert from a conflict and must be read before the next statement
  // replaces it.
  if (geaendert(v) == 1) return true;
  if (quelle == "fehler") {
    // A mistake fills in a missing meaning but never overwrites one, and a card entered by hand
    // stays "manuell". The result is still false, because no card was added.
    ausfuehren(v,
               "UPDATE vokabeln SET stufe=0,faellig=?,hinweis=?,deutsch=CASE WHEN deutsch='' THEN ? ELSE "
               "deutsch END,quelle=CASE quelle WHEN 'manuell' THEN 'manuell' ELSE 'fehler' END "
               "WHERE kind_id=? AND art=? AND fremd=?",
               {tag, hinweis, deutsch, kind_id, art, fremd});
  }
  return false;
}

void vokabel_aendern(db::Verbindung& v, std::int64_t id, const nlohmann::json& aenderung) {
  // A column name cannot be bound as a parameter, so it comes from this fixed list; the value is
  // bound.
  for (const char* spalte : {"fremd", "deutsch"}) {
    auto wert = text(aenderung, spalte);
    if (!wert || wert->empty()) continue;
    ausfuehren(v, std::string("UPDATE vokabeln SET ") + spalte + "=? WHERE id=?", {*wert, id});
  }
}

namespace {

// `bedingung` becomes part of the SQL and must bring its own parentheses: a bare OR would escape
// the kind_id test and find other children's subjects.
std::optional<std::int64_t> erstes_fach(db::Verbindung& v, std::int64_t kind_id, const std::string& bedingung) {
  json z = zeilen(v, "SELECT id FROM faecher WHERE kind_id=? AND " + bedingung + " ORDER BY sortierung LIMIT 1",
                  kind_id);
  if (z.empty()) return std::nullopt;
  return z[0]["id"].get<std::int64_t>();
}

}  // namespace

std::optional<std::int64_t> deutsch_fach(db::Verbindung& v, std::int64_t kind_id) {
  return erstes_fach(v, kind_id,
                     "(lower(name) LIKE 'deutsch%' OR lower(name) IN "
                     "('taal','nederlands','français','francais','italiano') OR lower(name) LIKE 'lengua%')");
}

std::optional<std::int64_t> englisch_fach(db::Verbindung& v, std::int64_t kind_id) {
  return erstes_fach(v, kind_id, ENGLISCH_BEDINGUNG);
}

bool ist_englisch(db::Verbindung& v, std::int64_t fach_id) {
  json z = zeilen(v, std::string("SELECT ") + ENGLISCH_BEDINGUNG + " AS englisch FROM faecher WHERE id=?", fach_id);
  return !z.empty() && z[0]["englisch"] == 1;
}

nlohmann::json vokabel_zahlen(db::Verbindung& v, std::int64_t kind_id, const std::string& art, Datum tag) {
  // An aggregate without GROUP BY yields one row even for no cards, so [0] exists; sum() is NULL
  // then, hence the coalesce. The due test relies on date texts that sort like dates.
  return zeilen(v,
                "SELECT count(*) AS gesamt, coalesce(sum(faellig<=?),0) AS faellig, "
                "coalesce(sum(stufe>=5),0) AS sicher FROM vokabeln WHERE kind_id=? AND art=?",
                {datum_text(tag), kind_id, art})[0];
}

std::optional<Paar> zeile_teilen(std::string_view zeile) {
  // Priority beats position: "to go; to walk = gehen" splits at "=", though ";" comes first. Of
  // several equal separators the first one counts.
  for (auto t : TRENNER) {
    auto pos = zeile.find(t);
    if (pos != std::string_view::npos)
      return Paar{std::string(zeile.substr(0, pos)), std::string(zeile.substr(pos + t.size()))};
  }
  return std::nullopt;
}

std::pair<std::int64_t, std::int64_t> vokabeln_paare(db::Verbindung& v, std::int64_t kind_id,
                                                     std::optional<std::int64_t> fach_id, const std::string& art,
                                                     const std::vector<Paar>& paare, Datum faellig) {
  std::int64_t neu = 0, ignoriert = 0;
  for (const auto& [fremd, deutsch] : paare) {
    // Texts of nothing but blanks get past this test; vokabel_anlegen trims and refuses them, and
    // the catch below counts them as ignored.
    if (fremd.empty() || (art == "vokabel" && deutsch.empty())) {
      ++ignoriert;
      continue;
    }
    try {
      if (vokabel_anlegen(v, kind_id, fach_id, art, fremd, deutsch, "manuell", "", faellig)) ++neu;
      else ++ignoriert;
    } catch (const Fehler& f) {
      if (f.art() != Fehler::Art::Datenbank) {
        ++ignoriert;
        continue;
      }
      // The low byte is the primary code: a foreign key failure, 787, gives 787 & 0xFF = 19,
      // SQLITE_CONSTRAINT.
      const int code = letzter_code(v);
      // A card the schema refuses (an unknown child, say) is just not taken;
      // a failing disk must not pass for a list of skipped words.
      if ((code & 0xFF) != SQLITE_CONSTRAINT) throw;
      protokoll::fehler("Datenbank: " + f.detail());
      ++ignoriert;
    }
  }
  return {neu, ignoriert};
}

std::vector<Paar> liste_paare(std::string_view liste) {
  std::vector<Paar> paare;
  text::zeilen_durchgehen(liste, [&](std::string_view roh) {
    std::string zeile = text::trim(roh);
    if (zeile.empty()) return;
    if (auto paar = zeile_teilen(zeile)) paare.emplace_back(text::trim(paar->first), text::trim(paar->second));
    else paare.emplace_back(zeile, "");
  });
  return paare;
}

}  // namespace store

std::pair<std::int64_t, std::int64_t> vokabeln_schrittweise(const Zustand& z, std::int64_t kind_id,
                                                            std::optional<std::int64_t> fach_id,
                                                            const std::string& art,
                                                            const std::vector<store::Paar>& paare, Datum faellig) {
  std::int64_t neu = 0, ignoriert = 0;
  // 600 pairs make steps of 250, 250 and 100. Giving way happens between two `mit` calls, when
  // this function does not hold the database.
  for (std::size_t anfang = 0; anfang < paare.size(); anfang += KARTEN_JE_SCHRITT) {
    if (anfang > 0) store::vortritt_lassen(z);
    const std::vector<store::Paar> schritt(
        paare.begin() + static_cast<std::ptrdiff_t>(anfang),
        paare.begin() + static_cast<std::ptrdiff_t>(std::min(paare.size(), anfang + KARTEN_JE_SCHRITT)));
    // Added to the totals after `mit` has returned, so the number in the error message covers
    // committed steps alone.
    std::pair<std::int64_t, std::int64_t> gezaehlt;
    try {
      gezaehlt = mit(z, [&](db::Verbindung& v) {
        store::Transaktion t(v);
        auto g = store::vokabeln_paare(v, kind_id, fach_id, art, schritt, faellig);
        t.commit();
        return g;
      });
    } catch (const store::Fehler& f) {
      // Earlier steps are stored: say how far it came, and that the same
      // list again only adds what is missing.
      if (anfang == 0 || f.art() != store::Fehler::Art::Datenbank) throw;
      protokoll::fehler("Datenbank: " + f.detail());
      throw store::Fehler::ungueltig(
          "Es ließ sich nicht alles speichern. Ist auf dem Gerät genug Platz frei? Neue Karten gespeichert: " +
          std::to_string(neu) +
          ". Dieselbe Liste kann gefahrlos nochmal hinzugefügt werden: Karten, die schon da sind, werden übersprungen.");
    }
    auto [n, i] = gezaehlt;
    neu += n;
    ignoriert += i;
  }
  return {neu, ignoriert};
}

using json = nlohmann::json;

std::string vokabel_art(const http::Anfrage& a) {
  return a.query_wert("art") == "rechtschreibung" ? "rechtschreibung" : "vokabel";
}

// Checks the encoding of every "art" in the query, repeated ones included; an unknown kind still
// passes and is read as "vokabel".
bool vokabel_art_passt(const http::Anfrage& a) {
  auto [anf, ende] = a.query.equal_range("art");
  for (auto it = anf; it != ende; ++it)
    if (!text::ist_utf8(it->second)) return false;
  return true;
}

// No matching subject is no error: the card is stored with a NULL fach_id, and the LEFT JOIN in
// `vokabeln` still lists it.
std::optional<std::int64_t> vokabel_fach(db::Verbindung& v, std::int64_t kind_id, const std::string& art) {
  return art == "rechtschreibung" ? store::deutsch_fach(v, kind_id) : store::englisch_fach(v, kind_id);
}

http::Antwort vokabeln(const Zustand& z, const http::Anfrage& a) {
  const std::string art = vokabel_art(a);
  const Datum tag = heute();
  return http::json_antwort(mit(z, [&](db::Verbindung& v) {
    json liste = store::zeilen(
        v,
        "SELECT v.id,v.art,v.fremd,v.deutsch,v.quelle,v.hinweis,v.stufe,v.faellig,v.richtig,v.falsch,"
        "v.erstellt,f.name AS fach FROM vokabeln v LEFT JOIN faecher f ON f.id=v.fach_id "
        "WHERE v.kind_id=? AND v.art=? ORDER BY v.faellig, v.fremd COLLATE NOCASE",
        {a.id, art});
    return json{{"liste", std::move(liste)}, {"zahlen", store::vokabel_zahlen(v, a.id, art, tag)}};
  }));
}

bool neue_vokabel_passt(const json& k) {
  if (!k.is_object()) return false;
  for (const char* name : {"fremd", "deutsch", "liste"})
    if (!jsontext::text_oder_null(k, name)) return false;
  return true;
}

http::Antwort vokabeln_neu(const Zustand& z, const http::Anfrage& a) {
  const std::string art = vokabel_art(a);
  auto feld = [&](const char* name) { return jsontext::text_feld(a.daten, name); };
  const Datum tag = heute();
  if (auto liste = feld("liste")) {
    const auto paare = store::liste_paare(*liste);
    // The subject is looked up in a `mit` of its own, finished before vokabeln_schrittweise calls
    // `mit` for each step.
    auto fach = mit(z, [&](db::Verbindung& v) { return vokabel_fach(v, a.id, art); });
    auto [neu, ignoriert] = vokabeln_schrittweise(z, a.id, fach, art, paare, tag);
    return http::json_antwort(json{{"ignoriert", ignoriert}, {"neu", neu}});
  }
  return http::json_antwort(mit(z, [&](db::Verbindung& v) {
    auto fach = vokabel_fach(v, a.id, art);
    // Missing fields become empty texts, which vokabel_anlegen refuses with its message; in a list
    // such a pair would just count as ignored.
    bool neu = store::vokabel_anlegen(v, a.id, fach, art, feld("fremd").value_or(""), feld("deutsch").value_or(""),
                                      "manuell", "", tag);
    return json{{"ignoriert", neu ? 0 : 1}, {"neu", neu ? 1 : 0}};
  }));
}

// `a.id` is the card's id here and in vokabel_loeschen, but the child's in the two handlers above.
http::Antwort vokabel_aendern(const Zustand& z, const http::Anfrage& a) {
  mit(z, [&](db::Verbindung& v) { store::vokabel_aendern(v, a.id, a.daten); });
  return http::leer(204);
}

http::Antwort vokabel_loeschen(const Zustand& z, const http::Anfrage& a) {
  mit(z, [&](db::Verbindung& v) { store::ausfuehren(v, "DELETE FROM vokabeln WHERE id=?", {a.id}); });
  return http::leer(204);
}
