#include "http/seiten.hpp"

#include "basis/datei.hpp"
#include "http/sprache.hpp"
#include "basis/text.hpp"
#include "http/web_daten.hpp"

namespace {

std::optional<std::string> seite_lesen(const std::filesystem::path& p) {
  auto inhalt = datei::lesen(p);
  if (!inhalt || !text::ist_utf8(*inhalt)) return std::nullopt;
  return inhalt;
}

std::optional<std::string> ueberschrieben(const std::filesystem::path& p, const std::string& sprache) {
  if (sprache == "de") return seite_lesen(p);
  if (!p.has_relative_path()) return std::nullopt;
  return seite_lesen(p.parent_path() / "build" / ("index." + sprache + ".html"));
}

}  // namespace

http::Antwort ui(const Zustand& z, const http::Anfrage& a) {
  std::string sprache = seiten_sprache(a.query, a.kopf);
  std::optional<std::string> inhalt;
  if (z.ui) inhalt = ueberschrieben(*z.ui, sprache);
  http::Antwort antwort;
  antwort.typ = "text/html; charset=utf-8";
  antwort.inhalt = inhalt ? std::move(*inhalt) : std::string(web::seite(sprache));
  antwort.kopf = {{"Cache-Control", "no-store"}, {"Vary", "Accept-Language, Cookie"}};
  return antwort;
}

http::Antwort symbol(const Zustand&, const http::Anfrage&) {
  http::Antwort antwort;
  antwort.typ = "image/svg+xml";
  antwort.inhalt = std::string(web::symbol());
  antwort.kopf = {{"Cache-Control", "max-age=86400"}};
  return antwort;
}

http::Antwort schrift(const Zustand&, const http::Anfrage& a) {
  auto daten = web::schrift(a.name);
  if (!daten) return http::leer(404);
  http::Antwort antwort;
  antwort.typ = "font/woff2";
  antwort.inhalt = std::string(*daten);
  antwort.kopf = {{"Cache-Control", "max-age=31536000"}};
  return antwort;
}
