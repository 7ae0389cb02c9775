#include "quellen/quellen.hpp"

#include "basis/datei.hpp"
#include "basis/text.hpp"
#include "basis/zahl.hpp"
#include "quellen/aufnahme.hpp"
#include "quellen/einheiten.hpp"
#include "quellen/seiten.hpp"
#include "quellen/verarbeitung.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"

namespace {

// A query key at most once, and when present a whole number.
bool zahl_passt(const http::Anfrage& a, const char* name, bool pflicht) {
  auto n = a.query.count(name);
  if (n > 1 || (pflicht && n == 0)) return false;
  return n == 0 || zahl::ganz_lesen(a.query.find(name)->second).has_value();
}

std::optional<std::int64_t> query_zahl(const http::Anfrage& a, const char* name) {
  auto w = a.query_wert(name);
  return w ? zahl::ganz_lesen(*w) : std::nullopt;
}

}  // namespace

bool hochladen_passt(const http::Anfrage& a) {
  return zahl_passt(a, "kind_id", true) && zahl_passt(a, "fach_id", false) &&
         zahl_passt(a, "pruefung_id", false) && a.query.count("name") == 1 &&
         text::ist_utf8(a.query.find("name")->second);
}

bool filter_passt(const http::Anfrage& a) { return zahl_passt(a, "fach_id", false); }

http::Antwort quelle_hochladen(const Zustand& z, const http::Anfrage& a) {
  auto kind = *query_zahl(a, "kind_id");
  auto fach = query_zahl(a, "fach_id");
  auto pruefung = query_zahl(a, "pruefung_id");
  // A page begun in a demo that has ended goes nowhere: the demo's folder,
  // where its body was written, went with the demo.
  store::sitzung_pruefen(z);
  // The body was to be written to a file as it arrived, and could not be
  // (a full disk): the answer to any page that could not be saved.
  if (a.koerper_fehler) throw speicherfehler(a.koerper_fehler);
  // The transport wrote a large page to a file of its own as it arrived.
  if (a.datei)
    return http::json_antwort(quelle_aufnehmen_datei(z, kind, fach, pruefung, *a.query_wert("name"), a.datei->pfad));
  return http::json_antwort(quelle_aufnehmen(z, kind, fach, pruefung, *a.query_wert("name"), a.koerper));
}

http::Antwort quellen(const Zustand& z, const http::Anfrage& a) {
  auto fach = query_zahl(a, "fach_id");
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::quellen(v, a.id, fach); }));
}

http::Antwort quelle(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::quelle(v, a.id); }));
}

http::Antwort quelle_aendern(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::quelle_aendern(v, a.id, a.daten); }));
}

http::Antwort quelle_loeschen(const Zustand& z, const http::Anfrage& a) {
  auto datei = mit(z, [&](db::Verbindung& v) { return store::quelle_loeschen(v, a.id); });
  // after the lock is released: removing files never holds up the database
  if (datei) dateien_entfernen(z, *datei);
  return http::leer(204);
}

http::Antwort quelle_bild(const Zustand& z, const http::Anfrage& a) {
  std::optional<std::string> datei;
  try {
    datei = mit(z, [&](db::Verbindung& v) { return store::quelle_datei(v, a.id); });
  } catch (const std::exception&) {
  }
  if (!datei) return http::leer(404);
  std::error_code fehler;
  auto bild = datei::lesen_begrenzt(quellen_ordner(z) / vorschau_name(*datei), VORSCHAU_MAX, fehler);
  if (!bild) return http::leer(404);
  http::Antwort r;
  r.typ = "image/jpeg";
  r.inhalt = std::move(*bild);
  r.kopf.emplace_back("Cache-Control", "max-age=86400");
  return r;
}

http::Antwort quelle_neu(const Zustand& z, const http::Anfrage& a) {
  Reihe::Platz platz;
  mit(z, [&](db::Verbindung& v) {
    if (store::quelle_neu_setzen(v, a.id) == "erkennen") platz = ocr_reihe().anstellen();
  });
  verarbeitung_starten(z, a.id, std::move(platz));
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::quelle(v, a.id); }));
}

http::Antwort quelle_freigeben(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(mit(z, [&](db::Verbindung& v) { return store::quelle_freigeben(v, a.id, a.daten); }));
}
