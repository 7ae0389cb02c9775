#include "quellen/verarbeitung.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "basis/datei.hpp"
#include "basis/aufgabe.hpp"
#include "basis/jsontext.hpp"
#include "basis/protokoll.hpp"
#include "basis/text.hpp"
#include "familie/laender.hpp"
#include "http/http.hpp"
#include "ki/ki.hpp"
#include "ki/ki_texte.hpp"
#include "quellen/einheiten.hpp"
#include "quellen/seiten.hpp"
#include "quellen/texterkennung.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"

namespace {

using json = nlohmann::json;

const char* const KAUM_TEXT = "Auf der Seite wurde kaum Text erkannt. Ist das Foto scharf und gut beleuchtet?";

bool seite_da(const Zustand& z, std::int64_t id) {
  return mit(z, [&](db::Verbindung& v) {
    return !store::zeilen(v, "SELECT 1 FROM quellen WHERE id=?", id).empty();
  });
}

// Text of a page in "erkennen": read or recognised; nothing or the error.
std::optional<std::string> text_holen(const Zustand& z, std::int64_t id, const std::string& name,
                                      const std::string& datei, Reihe::Platz& platz) {
  if (datei.empty()) {
    platz = {};
    return std::string("Seite nicht gefunden");
  }
  auto ordner = quellen_ordner(z);
  Erkennung e;
  if (ist_textseite(name)) {
    platz = {};
    std::error_code fehler;
    // no larger than an upload may be; a link or a pipe put in its place is not followed
    auto gelesen = datei::lesen_begrenzt(ordner / datei, http::LIMIT_QUELLEN, fehler);
    if (!gelesen) return fehler.message();
    e.text = std::move(*gelesen);
    if (!text::ist_utf8(e.text)) return std::string("Die Textdatei ist kein gültiger UTF-8-Text.");
    e.sicherheit = 1.0;
  } else {
    if (!platz) platz = ocr_reihe().anstellen();
    platz.warten();
    // A page deleted while it waited is not recognised any more.
    if (!seite_da(z, id)) {
      platz = {};
      return std::string("Seite nicht gefunden");
    }
    auto r = texterkennung(ordner / datei, ordner / vorschau_name(datei));
    platz = {};
    if (auto* fehler = std::get_if<std::string>(&r)) return *fehler;
    e = std::move(std::get<Erkennung>(r));
  }
  if (text::trim(e.text).size() <= 14) return std::string(KAUM_TEXT);
  mit(z, [&](db::Verbindung& v) { store::quelle_text_setzen(v, id, e.text, e.sicherheit); });
  return std::nullopt;
}

std::optional<std::string> schritte(const Zustand& z, std::int64_t id, Reihe::Platz& platz) {
  json seite = mit(z, [&](db::Verbindung& v) { return store::quelle(v, id); });
  std::string name = jsontext::text_feld(seite, "dateiname").value_or("");
  std::string datei = mit(z, [&](db::Verbindung& v) { return store::quelle_datei(v, id); }).value_or("");
  if (seite["status"] == "erkennen") {
    if (auto fehler = text_holen(z, id, name, datei, platz)) return fehler;
  } else {
    platz = {};
  }

  auto k = mit(z, [&](db::Verbindung& v) { return store::quelle_fuer_ki(v, id); });
  std::int64_t kind = jsontext::zahl_feld(seite, "kind_id").value_or(0);
  auto stufe = mit(z, [&](db::Verbindung& v) { return store::kind_schulstufe(v, kind); });

  std::string nutzertext = "Erkannter Text der Seite:\n\n" + k.text;
  if (k.fach) nutzertext = "Fach laut Familie: " + *k.fach + "\n\n" + nutzertext;
  if (stufe) nutzertext = "Schulstufe des Kindes: " + *stufe + "\n" + nutzertext;
  json inhalt = json::array();
  if (k.mit_bild && k.datei) {
    std::error_code fehler;
    if (auto bild = datei::lesen_begrenzt(quellen_ordner(z) / vorschau_name(*k.datei), VORSCHAU_MAX, fehler)) {
      inhalt.push_back(ki::bild_block(*bild));
      nutzertext += ki::FOTO_SATZ;
    }
  }
  inhalt.push_back({{"type", "text"}, {"text", nutzertext}});

  auto ergebnis = ki_aufruf(z, "strukturieren", std::string(ki::STRUKTURIEREN), std::move(inhalt), 16000);
  if (auto* fehler = std::get_if<std::string>(&ergebnis)) return *fehler;
  mit(z, [&](db::Verbindung& v) { store::quelle_ki_setzen(v, id, std::get<json>(ergebnis)); });
  return std::nullopt;
}

}  // namespace

Reihe& ocr_reihe() {
  static Reihe reihe;
  return reihe;
}

std::optional<std::string> verarbeiten_schritte(const Zustand& z, std::int64_t id, Reihe::Platz& platz) {
  try {
    return schritte(z, id, platz);
  } catch (const store::Fehler& f) {
    return f.text();
  } catch (const std::exception& e) {
    protokoll::fehler(std::string("Interner Fehler: ") + e.what());
    return std::string(store::INTERN_TEXT);
  }
}

namespace {

// The page's end must reach the store, or the page stays in processing
// (and blocks the demo switch) until the next start. A full disk refuses
// even the error: tried again, at growing intervals, until the store takes
// it, the page is gone or the work cannot reach its database any more.
void als_fehler_setzen(const Zustand& z, std::int64_t id, const std::string& fehler) {
  auto pause = std::chrono::seconds(1);
  for (;;) {
    try {
      mit(z, [&](db::Verbindung& v) { store::quelle_status(v, id, "fehler", fehler); });
      return;
    } catch (const store::Fehler& f) {
      if (f.art() != store::Fehler::Art::Datenbank) return;
    } catch (const std::exception&) {
      return;
    }
    for (auto bis = std::chrono::steady_clock::now() + pause; std::chrono::steady_clock::now() < bis;) {
      if (z.beendet && z.beendet->load()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    pause = std::min(pause * 2, std::chrono::seconds(30));
  }
}

}  // namespace

void verarbeiten(const Zustand& z, std::int64_t id, Reihe::Platz platz) {
  std::optional<std::string> datei;
  try {
    datei = mit(z, [&](db::Verbindung& v) { return store::quelle_datei(v, id); });
  } catch (const std::exception&) {
  }
  auto fehler = verarbeiten_schritte(z, id, platz);
  platz = {};
  if (fehler) {
    protokoll::warnung("Seite " + std::to_string(id) + ": " + *fehler);
    als_fehler_setzen(z, id, *fehler);
  }
  // A page deleted during the pass may have got its preview (or, from a
  // second pass, nothing else) after the delete removed its files.
  try {
    if (datei && !seite_da(z, id)) dateien_entfernen(z, *datei);
  } catch (const std::exception&) {
  }
}

void verarbeitung_starten(const Zustand& z, std::int64_t id, Reihe::Platz platz) {
  auto p = std::make_shared<Reihe::Platz>(std::move(platz));
  aufgabe_starten("Seite " + std::to_string(id), [z, id, p] { verarbeiten(z, id, std::move(*p)); });
}

void fortsetzen(const Zustand& z) {
  std::vector<std::pair<std::int64_t, std::string>> liste;
  try {
    liste = mit(z, [](db::Verbindung& v) { return store::unterbrochene(v); });
  } catch (const std::exception&) {
    return;
  }
  for (const auto& [id, status] : liste) {
    if (z.beendet && z.beendet->load()) return;
    verarbeiten(z, id);
  }
}
