/*
 * Hands out views of page, font and symbol bytes linked into the program, without copying them.
 * Each lookup picks a pair of start and end symbols and lets stueck turn it into a view; pages
 * fall back to German, fonts to no value.
 */
#include "http/web_daten.hpp"

extern "C" {
// Both symbols have to exist at link time, with the _ende one just past the last content byte.
#define MW_DATEN(n) extern const char n[]; extern const char n##_ende[];
MW_DATEN(mw_web_seite_de)
MW_DATEN(mw_web_seite_en)
MW_DATEN(mw_web_seite_nl)
MW_DATEN(mw_web_seite_fr)
MW_DATEN(mw_web_seite_it)
MW_DATEN(mw_web_seite_es)
MW_DATEN(mw_web_seite_de_gz)
MW_DATEN(mw_web_seite_en_gz)
MW_DATEN(mw_web_seite_nl_gz)
MW_DATEN(mw_web_seite_fr_gz)
MW_DATEN(mw_web_seite_it_gz)
MW_DATEN(mw_web_seite_es_gz)
MW_DATEN(mw_web_geist)
MW_DATEN(mw_web_geist_mono)
MW_DATEN(mw_web_symbol)
#undef MW_DATEN
}

namespace web {

namespace {
std::string_view stueck(const char* anfang, const char* ende) {
  // The length comes from the addresses, so zero bytes inside compressed data do not cut the view
  // short.
  return std::string_view(anfang, static_cast<std::size_t>(ende - anfang));
}
}  // namespace

// Matches exactly: "EN", "en-US" or an empty string get the German page.
std::string_view seite(std::string_view sprache) {
  if (sprache == "en") return stueck(mw_web_seite_en, mw_web_seite_en_ende);
  if (sprache == "nl") return stueck(mw_web_seite_nl, mw_web_seite_nl_ende);
  if (sprache == "fr") return stueck(mw_web_seite_fr, mw_web_seite_fr_ende);
  if (sprache == "it") return stueck(mw_web_seite_it, mw_web_seite_it_ende);
  if (sprache == "es") return stueck(mw_web_seite_es, mw_web_seite_es_ende);
  return stueck(mw_web_seite_de, mw_web_seite_de_ende);
}

// Keep the branches in step with seite, or the two forms would differ in language.
std::string_view seite_gz(std::string_view sprache) {
  if (sprache == "en") return stueck(mw_web_seite_en_gz, mw_web_seite_en_gz_ende);
  if (sprache == "nl") return stueck(mw_web_seite_nl_gz, mw_web_seite_nl_gz_ende);
  if (sprache == "fr") return stueck(mw_web_seite_fr_gz, mw_web_seite_fr_gz_ende);
  if (sprache == "it") return stueck(mw_web_seite_it_gz, mw_web_seite_it_gz_ende);
  if (sprache == "es") return stueck(mw_web_seite_es_gz, mw_web_seite_es_gz_ende);
  return stueck(mw_web_seite_de_gz, mw_web_seite_de_gz_ende);
}

std::optional<std::string_view> schrift(std::string_view name) {
  if (name == "Geist.woff2") return stueck(mw_web_geist, mw_web_geist_ende);
  if (name == "GeistMono.woff2") return stueck(mw_web_geist_mono, mw_web_geist_mono_ende);
  return std::nullopt;
}

std::string_view symbol() { return stueck(mw_web_symbol, mw_web_symbol_ende); }

}  // namespace web
