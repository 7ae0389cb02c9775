/*
 * Turns uploaded files and pasted lists into word pairs and stores them as cards. An upload runs
 * from vokabeln_datei through tabelle_lesen, which tries the spreadsheet reader first and falls
 * back to text_lesen; both fill a tabelle::Sammler, so header skipping and the size limit are the
 * same for either. A pasted list is split line by line without these two steps. Both ways end in
 * vokabeln_paare, the one place that inserts and counts. Parsing needs no database, so an upload
 * takes the connection only once its pairs are complete.
 */
#include "vokabeln_import.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>

#include "protokoll.hpp"
#include "tabelle.hpp"
#include "text.hpp"
#include "vokabeln.hpp"

namespace store {

namespace {

// The spaces around both dashes belong to the separator, so a hyphenated word such as "E-Mail"
// stays whole.
constexpr std::array<std::string_view, 5> TRENNER = {"=", "\t", " \u2013 ", " - ", ";"};

// Entries must be lower case, because ist_kopfwort lowers the cell before comparing. The whole
// cell has to match: "Wort" is a header, "Wort des Tages" is not.
constexpr std::array<std::string_view, 16> KOPFWOERTER = {
    "wort",    "wörter",  "satz",    "vokabel", "vokabeln",    "bedeutung",   "beispiel", "deutsch",
    "englisch", "english", "german", "latein",  "italienisch", "spanisch", "französisch", "fremdsprache"};

const char* const KEINE_WOERTER =
    "In der Tabelle stehen keine Wörter. Erwartet: Spalte A das Wort, Spalte B die Übersetzung.";
const char* const ZU_VIELE = "Das sind mehr als 2000 Zeilen. Bitte die Liste aufteilen.";

// Calls f for every line; "\r\n" counts as a line break, a last line without one counts.
template <class F>
void zeilen_durchgehen(std::string_view s, F&& f) {
  while (true) {
    auto nl = s.find('\n');
    std::string_view zeile = s.substr(0, nl);
    if (nl != std::string_view::npos && !zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
    f(zeile);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
}

bool ist_kopfwort(const std::string& zelle) {
  const std::string k = text::klein(text::trim(zelle));
  return std::find(KOPFWOERTER.begin(), KOPFWOERTER.end(), k) != KOPFWOERTER.end();
}

std::string anfuehrung_weg(std::string s) {
  std::size_t anf = s.find_first_not_of('"');
  // A cell of nothing but quotes ends here; below, both searches are certain to find a character.
  // Quotes inside the text stay.
  if (anf == std::string::npos) return "";
  return s.substr(anf, s.find_last_not_of('"') - anf + 1);
}

void text_lesen(std::string_view bytes, tabelle::Sammler& s) {
  if (!text::ist_utf8(bytes))
    throw Fehler::ungueltig(
        "Diese Datei kann Quarzmolch nicht lesen. Bitte als Excel (.xlsx, .xls) oder CSV speichern.");
  std::int64_t nr = 0;
  zeilen_durchgehen(bytes, [&](std::string_view roh) {
    // The callback cannot stop the loop, so once the collector is full the remaining lines are
    // passed over.
    if (s.voll()) return;
    // A UTF-8 byte order mark takes three bytes. Left in place it would stick to the first word
    // and keep a header such as "Wort" from being recognised.
    std::string zeile = text::trim(roh);
    while (zeile.compare(0, 3, "\uFEFF") == 0) zeile.erase(0, 3);
    std::vector<std::string> zellen;
    // The comma is tried only when no other separator occurs: "Haus = house, home" keeps its comma
    // in the translation, while "Haus,house" is split at it.
    if (auto paar = zeile_teilen(zeile)) {
      zellen = {paar->first, paar->second};
    } else if (auto komma = zeile.find(','); komma != std::string::npos) {
      zellen = {zeile.substr(0, komma), zeile.substr(komma + 1)};
    } else {
      zellen = {zeile};
    }
    for (std::size_t i = 0; i < zellen.size(); ++i)
      s.zelle(nr, static_cast<std::int64_t>(i), anfuehrung_weg(text::trim(zellen[i])));
    // Counts blank lines too, so the number stays the line's position, which the header test in
    // tabelle_lesen uses.
    ++nr;
  });
}

}  // namespace

std::optional<Paar> zeile_teilen(std::string_view zeile) {
  // The outer loop runs over separators, not positions: "to give - gave = geben" splits at "="
  // although the dash comes first.
  for (auto t : TRENNER) {
    auto pos = zeile.find(t);
    if (pos != std::string_view::npos)
      return Paar{std::string(zeile.substr(0, pos)), std::string(zeile.substr(pos + t.size()))};
  }
  return std::nullopt;
}

std::vector<Paar> tabelle_lesen(std::string_view bytes) {
  // Two header rows at most can be skipped, so this many rows with words
  // make more pairs than allowed whatever else the file holds.
  tabelle::Sammler sammler(IMPORT_MAX + 3);
  switch (tabelle::lesen(bytes, sammler)) {
    case tabelle::Ergebnis::KeineTabelle:
      throw Fehler::ungueltig("Die Datei enthält keine Tabelle.");
    case tabelle::Ergebnis::Unlesbar:
      throw Fehler::ungueltig("Die Tabelle lässt sich nicht lesen.");
    case tabelle::Ergebnis::Gelesen:
      break;
    case tabelle::Ergebnis::NichtErkannt:
      sammler = tabelle::Sammler(IMPORT_MAX + 3, 0);
      text_lesen(bytes, sammler);
      break;
  }
  // With 2003 rows, two of them headers, 2001 pairs would still remain, one more than allowed.
  if (sammler.voll()) throw Fehler::ungueltig(ZU_VIELE);
  std::vector<Paar> paare;
  for (const auto& z : sammler.zeilen()) {
    if (z.zellen.empty()) continue;
    // One header word is enough to drop a row, but only in the first two; further down, "Satz" is
    // an ordinary card.
    if (z.nr <= 1 && std::any_of(z.zellen.begin(), z.zellen.end(), ist_kopfwort)) continue;
    paare.emplace_back(z.zellen[0], z.zellen.size() > 1 ? z.zellen[1] : "");
  }
  if (paare.empty()) throw Fehler::ungueltig(KEINE_WOERTER);
  if (paare.size() > IMPORT_MAX) throw Fehler::ungueltig(ZU_VIELE);
  return paare;
}

std::pair<std::int64_t, std::int64_t> vokabeln_paare(db::Verbindung& v, std::int64_t kind_id,
                                                     std::optional<std::int64_t> fach_id, const std::string& art,
                                                     const std::vector<Paar>& paare, Datum faellig) {
  std::int64_t neu = 0, ignoriert = 0;
  for (const auto& [fremd, deutsch] : paare) {
    // A spelling card may lack its second part, a vocabulary card may not.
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
      // SQLite keeps the primary code in the low byte: a unique violation is 2067 = 8 * 256 + 19,
      // and 19 is SQLITE_CONSTRAINT.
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

std::pair<std::int64_t, std::int64_t> vokabeln_einfuegen(db::Verbindung& v, std::int64_t kind_id,
                                                         std::optional<std::int64_t> fach_id,
                                                         const std::string& art, std::string_view liste,
                                                         Datum faellig) {
  std::vector<Paar> paare;
  zeilen_durchgehen(liste, [&](std::string_view roh) {
    std::string zeile = text::trim(roh);
    if (zeile.empty()) return;
    // Without a separator the whole line is the word; vokabeln_paare then ignores it for
    // vocabulary.
    if (auto paar = zeile_teilen(zeile)) paare.emplace_back(text::trim(paar->first), text::trim(paar->second));
    else paare.emplace_back(zeile, "");
  });
  return vokabeln_paare(v, kind_id, fach_id, art, paare, faellig);
}

}  // namespace store

http::Antwort vokabeln_datei(const Zustand& z, const http::Anfrage& a) {
  const std::string art = vokabel_art(a);
  std::vector<store::Paar> paare;
  // Read outside the database lock: a large workbook must not stall other requests.
  try {
    paare = store::tabelle_lesen(a.koerper);
  } catch (const store::Fehler&) {
    throw;
  } catch (const std::exception& e) {
    throw store::Fehler::ungueltig(std::string("Die Datei ließ sich nicht lesen (") + e.what() + ").");
  }
  const Datum tag = heute();
  return http::json_antwort(mit(z, [&](db::Verbindung& v) {
    auto fach = vokabel_fach(v, a.id, art);
    auto [neu, ignoriert] = store::vokabeln_paare(v, a.id, fach, art, paare, tag);
    // "zeilen" counts pairs, not file rows, so it equals "neu" plus "ignoriert" and leaves out
    // skipped headers.
    return nlohmann::json{{"ignoriert", ignoriert}, {"neu", neu}, {"zeilen", paare.size()}};
  }));
}
