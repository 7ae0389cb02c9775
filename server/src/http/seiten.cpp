/*
 * Answers requests for the interface page, its fonts and its icon. A page request first gets its
 * language from seiten_sprache; an override path, if set, is tried next, and a failed read falls
 * through to the page held in memory. There the page's tag is compared with the browser's copy
 * before an encoding is chosen, so a 304 carries no body. The requests share only the table of
 * tags, filled on first use and then only read.
 */
#include "http/seiten.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

#include "basis/datei.hpp"
#include "http/sprache.hpp"
#include "basis/text.hpp"
#include "http/web_daten.hpp"

namespace {

// Text that is not valid UTF-8 counts as unreadable, since ui declares the page as charset=utf-8.
std::optional<std::string> seite_lesen(const std::filesystem::path& p) {
  auto inhalt = datei::lesen(p);
  if (!inhalt || !text::ist_utf8(*inhalt)) return std::nullopt;
  return inhalt;
}

// With P as web/index.html, "en" is read from web/build/index.en.html. An empty path or a bare
// root has no folder to look in, so these languages get no override.
std::optional<std::string> ueberschrieben(const std::filesystem::path& p, const std::string& sprache) {
  if (sprache == "de") return seite_lesen(p);
  if (!p.has_relative_path()) return std::nullopt;
  return seite_lesen(p.parent_path() / "build" / ("index." + sprache + ".html"));
}

// The validator of a built-in page: a hash of its bytes, the same for the
// plain and the compressed form (a weak tag), computed once per page.
const std::string& kennung(std::string_view sprache) {
  // Filled by the first caller while others wait, so later reads need no lock. It has six places:
  // web::SPRACHEN may not grow beyond that unless this array grows too.
  static const std::array<std::string, 6> kennungen = [] {
    std::array<std::string, 6> k;
    for (std::size_t i = 0; i < web::SPRACHEN.size(); ++i) {
      std::uint64_t h = 14695981039346656037ull;  // FNV-1a
      // Taken as unsigned char, because a sign-extended byte above 127 would also flip the upper
      // bits of the hash.
      for (unsigned char c : web::seite(web::SPRACHEN[i])) h = (h ^ c) * 1099511628211ull;
      char text[24];
      std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
      k[i] = std::string("W/\"") + text + "\"";
    }
    return k;
  }();
  for (std::size_t i = 0; i < web::SPRACHEN.size(); ++i)
    if (web::SPRACHEN[i] == sprache) return kennungen[i];
  return kennungen[0];
}

std::string_view ohne_rand(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comma-separated members of a header, each trimmed.
template <typename F>
void glieder(std::string_view liste, F f) {
  // "gzip,,br" hands f an empty member in the middle; a trailing comma adds none, as the rest is
  // then empty.
  while (!liste.empty()) {
    auto komma = liste.find(',');
    f(ohne_rand(liste.substr(0, komma)));
    if (komma == std::string_view::npos) break;
    liste.remove_prefix(komma + 1);
  }
}

// If-None-Match names this tag (weak comparison) or "*".
bool unveraendert(const http::Anfrage& a, const std::string& tag) {
  auto wert = a.kopf_wert("If-None-Match");
  if (!wert) return false;
  auto ohne_w = [](std::string_view t) { return t.substr(0, 2) == "W/" ? t.substr(2) : t; };
  bool gleich = false;
  glieder(*wert, [&](std::string_view t) { gleich = gleich || t == "*" || ohne_w(t) == ohne_w(tag); });
  return gleich;
}

// Accept-Encoding allows gzip: named (or "*") without q=0.
bool gzip_erlaubt(const http::Anfrage& a) {
  auto wert = a.kopf_wert("Accept-Encoding");
  if (!wert) return false;
  bool ja = false;
  glieder(*wert, [&](std::string_view g) {
    auto semikolon = g.find(';');
    std::string name(ohne_rand(g.substr(0, semikolon)));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (name != "gzip" && name != "*") return;
    bool null = false;
    if (semikolon != std::string_view::npos) {
      std::string_view q = ohne_rand(g.substr(semikolon + 1));
      if (q.substr(0, 2) == "q=" || q.substr(0, 2) == "Q=") {
        q.remove_prefix(2);
        // Zero in any spelling: "0" and "0.000" hold nothing but zeros and dots, while "0.5" holds
        // a 5 and so still allows gzip. An empty value does not refuse it.
        null = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
      }
    }
    ja = ja || !null;
  });
  return ja;
}

}  // namespace

http::Antwort ui(const Zustand& z, const http::Anfrage& a) {
  std::string sprache = seiten_sprache(a.query, a.kopf);
  http::Antwort antwort;
  antwort.typ = "text/html; charset=utf-8";
  if (z.ui) {
    // A page read from files (development) changes at any time: never kept.
    if (auto inhalt = ueberschrieben(*z.ui, sprache)) {
      antwort.inhalt = std::move(*inhalt);
      antwort.kopf = {{"Cache-Control", "no-store"}, {"Vary", "Accept-Language, Cookie"}};
      return antwort;
    }
  }
  // A built-in page may be kept by the browser, which asks again on every
  // load (no-cache) and gets 304 while this program serves the same page.
  const std::string& tag = kennung(sprache);
  antwort.kopf = {{"Cache-Control", "no-cache"},
                  {"ETag", tag},
                  {"Vary", "Accept-Language, Cookie, Accept-Encoding"}};
  if (unveraendert(a, tag)) {
    antwort.status = 304;
    // An empty type keeps Content-Type out of the answer; the caching headers set above still go
    // with it.
    antwort.typ.clear();
    return antwort;
  }
  if (gzip_erlaubt(a)) {
    antwort.inhalt = std::string(web::seite_gz(sprache));
    antwort.kopf.emplace_back("Content-Encoding", "gzip");
  } else {
    antwort.inhalt = std::string(web::seite(sprache));
  }
  return antwort;
}

// An empty result means the page is still to be made by ui, where reading a file may block.
std::optional<http::Antwort> ui_sofort(const Zustand& z, const http::Anfrage& a) {
  if (z.ui) return std::nullopt;
  return ui(z, a);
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
  // 365 days with no validator: a font changed under the same name can stay old in a browser that
  // long.
  antwort.kopf = {{"Cache-Control", "max-age=31536000"}};
  return antwort;
}
