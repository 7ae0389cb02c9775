/*
 * Translates the program's uniform stages 1 to 8 into the class names and school types of each
 * country. name_fuer holds the rules for one stage and stufen_namen runs it over all eight. From
 * there the names go two ways: laender sends them for all countries in the language of the
 * request, and kind_schulstufe puts the one of a stored child into a line of German text.
 * fach_info is a separate lookup of a subject's child and name.
 */
#include "familie/laender.hpp"

#include <nlohmann/json.hpp>

#include "familie/faecher.hpp"
#include "familie/kinder.hpp"
#include "http/sprache.hpp"
#include "store/store.hpp"

namespace store {

namespace {

std::string n_text(std::int64_t n) { return std::to_string(n); }

// Meant for the small numbers name_fuer passes, at most 6; larger ones such as 21 have no rule of
// their own.
std::string ordinal(std::int64_t n) {
  if (n == 1) return "1st";
  if (n == 2) return "2nd";
  if (n == 3) return "3rd";
  return n_text(n) + "th";
}

// Class name and school type of grade n (1 to 8).
std::pair<std::string, std::string> name_fuer(const std::string& land, const std::string& sprache,
                                              std::int64_t n) {
  // Fits the countries that change school after stage 6. AT, DE, FR and IT test their own limit,
  // in line with grundstufe.
  bool grund = n <= 6;
  if (land == "AT") {
    if (n <= 4) return {n_text(n) + ". Klasse", "Volksschule"};
    // Counting starts again at the new school: stage 5 is "1. Klasse".
    return {n_text(n - 4) + ". Klasse", "Mittelschule / Gymnasium"};
  }
  if (land == "DE") return {n_text(n) + ". Klasse", n <= 4 ? "Grundschule" : "weiterführende Schule"};
  if (land == "CH") {
    // French-speaking schools count two years more: stage 1 is "3P", 6 is "8P" and 7 is "9e".
    if (sprache == "fr")
      return grund ? std::make_pair(n_text(n + 2) + "P", std::string("école primaire"))
                   : std::make_pair(n_text(n + 2) + "e", std::string("cycle d\u2019orientation"));
    if (sprache == "it")
      return grund ? std::make_pair(n_text(n) + "a classe", std::string("scuola elementare"))
                   : std::make_pair(n_text(n - 6) + "a media", std::string("scuola media"));
    return grund ? std::make_pair(n_text(n) + ". Klasse", std::string("Primarschule"))
                 : std::make_pair(n_text(n - 6) + ". Klasse", std::string("Sekundarschule / Gymnasium"));
  }
  if (land == "LU") {
    bool fr = sprache == "fr";
    // Two stages share a cycle, and integer division pairs them: 1 gives 4 / 2 = 2, "Cycle 2.1"; 2
    // gives 5 / 2 = 2, "Cycle 2.2"; 6 gives "Cycle 4.2".
    if (grund)
      return {"Cycle " + n_text((n + 3) / 2) + "." + (n % 2 ? "1" : "2"),
              fr ? "école fondamentale" : "Grundschule"};
    // Secondary classes count down: stage 7 is "7e", stage 8 is "6e".
    return {n_text(14 - n) + "e", fr ? "lycée" : "Lycée"};
  }
  if (land == "BE") {
    if (sprache == "fr")
      return grund ? std::make_pair(n_text(n) + "e primaire", std::string("école primaire"))
                   : std::make_pair(n_text(n - 6) + "e secondaire", std::string("école secondaire"));
    if (sprache == "de")
      return grund ? std::make_pair(n_text(n) + ". Klasse", std::string("Primarschule"))
                   : std::make_pair(n_text(n - 6) + ". Klasse", std::string("Sekundarschule"));
    return grund ? std::make_pair(n_text(n) + "e leerjaar", std::string("lagere school"))
                 : std::make_pair(n_text(n - 6) + "e jaar", std::string("secundair onderwijs"));
  }
  if (land == "NL") {
    // Stage 1 is "groep 3", stage 6 "groep 8".
    if (grund) return {"groep " + n_text(n + 2), "basisschool"};
    return {n == 7 ? "brugklas" : "klas 2", "voortgezet onderwijs"};
  }
  if (land == "FR") {
    // Indexed by n - 1, so n must stay within 1 to 8; stufen_namen passes nothing else.
    static const char* const KLASSEN[] = {"CP", "CE1", "CE2", "CM1", "CM2", "6e", "5e", "4e"};
    return {KLASSEN[n - 1], n <= 5 ? "école élémentaire" : "collège"};
  }
  if (land == "IT") {
    if (n <= 5) return {n_text(n) + "\u00aa elementare", "scuola primaria"};
    return {n_text(n - 5) + "\u00aa media", "scuola secondaria di primo grado"};
  }
  if (land == "ES") {
    if (grund) return {n_text(n) + "\u00ba de Primaria", "Educación Primaria"};
    return {n_text(n - 6) + "\u00ba de ESO", "Educación Secundaria"};
  }
  if (land == "IE") {
    if (grund) return {ordinal(n) + " Class", "primary school"};
    return {ordinal(n - 6) + " Year", "secondary school"};
  }
  // An unknown country still gets its bare number, with an empty school type.
  return {n_text(n), ""};
}

}  // namespace

// The result has eight entries in rising order, for unknown countries too.
std::vector<Stufe> stufen_namen(const std::string& land, const std::string& sprache) {
  std::vector<Stufe> aus;
  for (std::int64_t n = 1; n <= 8; ++n) {
    auto [klasse, schulart] = name_fuer(land, sprache, n);
    aus.push_back({n, std::move(klasse), std::move(schulart)});
  }
  return aus;
}

// Stage 5 in AT gives "5 (1. Klasse, Mittelschule / Gymnasium, AT)". There is no result for an
// unknown child or one whose stage is NULL, which kind_aendern can write.
std::optional<std::string> kind_schulstufe(db::Verbindung& v, std::int64_t kind_id) {
  auto z = zeilen(v, "SELECT schulstufe, land FROM kinder WHERE id=?", kind_id);
  if (z.empty() || !z[0]["schulstufe"].is_number_integer()) return std::nullopt;
  std::int64_t stufe = z[0]["schulstufe"].get<std::int64_t>();
  std::string land = z[0]["land"].is_string() ? z[0]["land"].get<std::string>() : "";
  std::string innen;
  // The language is fixed, so a child in CH gets the German names whatever language its subjects
  // were chosen in.
  for (const auto& s : stufen_namen(land, "de"))
    if (s.stufe == stufe) innen = s.klasse + ", " + s.schulart;
  return n_text(stufe) + " (" + innen + ", " + land + ")";
}

std::pair<std::int64_t, std::string> fach_info(db::Verbindung& v, std::int64_t fach_id) {
  auto z = eine(v, "SELECT kind_id,name FROM faecher WHERE id=?", fach_id, "Fach");
  // A column of an unexpected type becomes 0 or an empty name instead of a JSON exception.
  std::int64_t kind = z["kind_id"].is_number_integer() ? z["kind_id"].get<std::int64_t>() : 0;
  std::string name = z["name"].is_string() ? z["name"].get<std::string>() : "";
  return {kind, name};
}

}  // namespace store

// Needs no database: the answer depends only on the constant tables and the language found in
// query and headers.
http::Antwort laender(const Zustand&, const http::Anfrage& a) {
  std::string sprache = seiten_sprache(a.query, a.kopf);
  nlohmann::json liste = nlohmann::json::array();
  for (const char* code : store::LAENDER) {
    nlohmann::json stufen = nlohmann::json::array();
    for (const auto& s : store::stufen_namen(code, sprache))
      stufen.push_back({{"klasse", s.klasse}, {"schulart", s.schulart}, {"stufe", s.stufe}});
    // grundstufe goes along so that the receiver knows each country's last primary stage without a
    // table of its own.
    liste.push_back({{"code", code}, {"grundstufe", store::grundstufe(code)}, {"stufen", std::move(stufen)}});
  }
  return http::json_antwort(liste);
}
