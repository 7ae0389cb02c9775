#include "karten/vokabeln_import.hpp"

#include <algorithm>
#include <array>

#include "basis/protokoll.hpp"
#include "karten/tabelle/tabelle.hpp"
#include "basis/text.hpp"
#include "karten/vokabeln.hpp"

namespace store {

// A cell the reader shortened to a stand-in is too long for either field.
static_assert(tabelle::ZELLE_MAX >= FREMD_MAX && tabelle::ZELLE_MAX >= DEUTSCH_MAX);

namespace {

constexpr std::array<std::string_view, 16> KOPFWOERTER = {
    "wort",    "wörter",  "satz",    "vokabel", "vokabeln",    "bedeutung",   "beispiel", "deutsch",
    "englisch", "english", "german", "latein",  "italienisch", "spanisch", "französisch", "fremdsprache"};

const char* const KEINE_WOERTER =
    "In der Tabelle stehen keine Wörter. Erwartet: Spalte A das Wort, Spalte B die Übersetzung.";
const char* const ZU_VIELE = "Das sind mehr als 2000 Zeilen. Bitte die Liste aufteilen.";

bool ist_kopfwort(const std::string& zelle) {
  const std::string k = text::klein(text::trim(zelle));
  return std::find(KOPFWOERTER.begin(), KOPFWOERTER.end(), k) != KOPFWOERTER.end();
}

std::string anfuehrung_weg(std::string s) {
  std::size_t anf = s.find_first_not_of('"');
  if (anf == std::string::npos) return "";
  return s.substr(anf, s.find_last_not_of('"') - anf + 1);
}

void text_lesen(std::string_view bytes, tabelle::Sammler& s) {
  // A NUL is valid UTF-8 but no text holds one: UTF-16 without its byte
  // order mark reads so, and would give cards no answer can match.
  if (!text::ist_utf8(bytes) || bytes.find('\0') != std::string_view::npos)
    throw Fehler::ungueltig(
        "Diese Datei kann Quarzmolch nicht lesen. Bitte als Excel (.xlsx, .xls) oder CSV speichern.");
  std::int64_t nr = 0;
  text::zeilen_durchgehen(bytes, [&](std::string_view roh) {
    if (s.voll()) return;
    std::string zeile = text::trim(roh);
    while (zeile.compare(0, 3, "\uFEFF") == 0) zeile.erase(0, 3);
    std::vector<std::string> zellen;
    if (auto paar = zeile_teilen(zeile)) {
      zellen = {paar->first, paar->second};
    } else if (auto komma = zeile.find(','); komma != std::string::npos) {
      zellen = {zeile.substr(0, komma), zeile.substr(komma + 1)};
    } else {
      zellen = {zeile};
    }
    for (std::size_t i = 0; i < zellen.size(); ++i)
      s.zelle(nr, static_cast<std::int64_t>(i), anfuehrung_weg(text::trim(zellen[i])));
    ++nr;
  });
}

}  // namespace

std::vector<Paar> tabelle_lesen(std::string_view bytes) {
  // Two header rows at most can be skipped, so this many rows with words
  // make more pairs than allowed whatever else the file holds.
  tabelle::Sammler sammler(IMPORT_MAX + 3);
  tabelle::Ergebnis ergebnis;
  try {
    ergebnis = tabelle::lesen(bytes, sammler);
  } catch (const std::exception& e) {
    // a library's own words are no message for a parent; they go to the log
    protokoll::warnung(std::string("Kartenimport: ") + e.what());
    throw Fehler::ungueltig(TABELLE_UNLESBAR);
  }
  switch (ergebnis) {
    case tabelle::Ergebnis::KeineTabelle:
      throw Fehler::ungueltig("Die Datei enthält keine Tabelle.");
    case tabelle::Ergebnis::Unlesbar:
      throw Fehler::ungueltig(TABELLE_UNLESBAR);
    case tabelle::Ergebnis::Gelesen:
      break;
    case tabelle::Ergebnis::NichtErkannt:
      sammler = tabelle::Sammler(IMPORT_MAX + 3, 0);
      text_lesen(bytes, sammler);
      break;
  }
  if (sammler.voll()) throw Fehler::ungueltig(ZU_VIELE);
  std::vector<Paar> paare;
  for (const auto& z : sammler.zeilen()) {
    if (z.zellen.empty()) continue;
    if (z.nr <= 1 && std::any_of(z.zellen.begin(), z.zellen.end(), ist_kopfwort)) continue;
    paare.emplace_back(z.zellen[0], z.zellen.size() > 1 ? z.zellen[1] : "");
  }
  if (paare.empty()) throw Fehler::ungueltig(KEINE_WOERTER);
  if (paare.size() > IMPORT_MAX) throw Fehler::ungueltig(ZU_VIELE);
  return paare;
}

}  // namespace store

http::Antwort vokabeln_datei(const Zustand& z, const http::Anfrage& a) {
  const std::string art = vokabel_art(a);
  std::vector<store::Paar> paare;
  // Read outside the database lock: a large workbook must not stall other requests.
  paare = store::tabelle_lesen(a.koerper);
  const Datum tag = heute();
  auto fach = mit(z, [&](db::Verbindung& v) { return vokabel_fach(v, a.id, art); });
  auto [neu, ignoriert] = vokabeln_schrittweise(z, a.id, fach, art, paare, tag);
  return http::json_antwort(nlohmann::json{{"ignoriert", ignoriert}, {"neu", neu}, {"zeilen", paare.size()}});
}
