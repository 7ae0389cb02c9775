/*
 * Answers the school holidays of a child and the regions of a country from a public web service,
 * keeping copies in the settings table. Both handlers have the country code checked and then call
 * gespeichert, which returns a recent copy or fetches a new list through holen. When fetching
 * fails, an older copy is used if there is one. The resulting entries are filtered, named in the
 * page language and sorted.
 */
#include "ferien/ferien.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "basis/jsontext.hpp"
#include "basis/netz.hpp"
#include "basis/protokoll.hpp"
#include "basis/text.hpp"
#include "familie/kinder.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"

namespace ferien {

namespace {

constexpr const char* OPENHOLIDAYS = "https://openholidaysapi.org";

// Atomic so that the limit can be changed while other threads are fetching; holen reads it once
// per request and uses it for connecting as well as for the whole exchange.
std::atomic<long> zeitlimit_ms{12000};

// MW_FERIEN_URL, as read at start, replaces the public address (tests point
// it at a fake).
std::string basis_adresse(const Konfiguration& k) {
  std::string basis = k.ferien_url.value_or(OPENHOLIDAYS);
  // The paths appended later begin with "/", so a slash at the end of the address would be
  // doubled.
  if (!basis.empty() && basis.back() == '/') basis.pop_back();
  return basis;
}

using jsontext::feld;

// The member as text; "" when missing or not a text.
std::string text_von(const json& j, const char* name) {
  const json* f = feld(j, name);
  return f && f->is_string() ? f->get<std::string>() : std::string();
}

// Changes ASCII letters only, which is enough for language codes; bytes of umlauts pass unchanged.
char gross(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string gross(std::string s) {
  for (auto& c : s) c = gross(c);
  return s;
}

bool gleich_ohne_gross(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (gross(a[i]) != gross(b[i])) return false;
  return true;
}

std::string sprache_von(const http::Anfrage& a) { return gross(a.query_wert("sprache").value_or("de")); }

// A supported country code, canonical upper case; throws the store's refusal.
std::string land_von(const std::string& roh) { return *store::land_pruefen(json{{"land", roh}}); }

// Both values must exist and be text, which holds because the callers build the entries
// themselves. The stability comes from std::stable_sort, not from this comparison.
bool stabil_nach(const json& a, const json& b, const char* schluessel) {
  return a[schluessel].get_ref<const std::string&>() < b[schluessel].get_ref<const std::string&>();
}

}  // namespace

void zeitlimit_festlegen(std::chrono::milliseconds grenze) { zeitlimit_ms = static_cast<long>(grenze.count()); }

// Returns the parsed JSON or, as a text, the reason why there is none. A failed connection, a
// status such as 404 and a body that is not JSON all end as such a text, so the caller can still
// turn to its old copy.
std::variant<json, std::string> holen(const Konfiguration& k, const std::string& pfad) {
  netz::Anfrage anfrage;
  anfrage.url = basis_adresse(k) + pfad;
  anfrage.kopf = {{"Accept", "application/json"}};
  anfrage.verbinden = anfrage.gesamt = std::chrono::milliseconds(zeitlimit_ms.load());
  anfrage.grenze = GRENZE;
  netz::Antwort antwort = netz::senden(anfrage);
  if (!antwort.ok()) return std::string(netz::art_text(antwort.fehler)) + ": " + antwort.beschreibung;
  if (antwort.status >= 400) return "HTTP " + std::to_string(antwort.status);
  auto gelesen = jsontext::lesen(antwort.koerper);
  if (!gelesen) return std::string("Antwort ist kein JSON");
  return std::move(*gelesen);
}

json gespeichert(const Zustand& z, const std::string& schluessel, const std::string& pfad,
                 std::int64_t max_tage) {
  // Reading and writing the copy are two separate mit calls, so the database is not held during
  // the request between them.
  auto roh = mit(z, [&](db::Verbindung& v) { return store::einstellung(v, schluessel); });
  // A stored text that is not JSON counts as no copy; JSON of another shape
  // is a copy without data.
  std::optional<json> kopie;
  if (roh) kopie = jsontext::lesen(*roh);
  auto kopie_daten = [&] {
    const json* d = feld(*kopie, "daten");
    return d ? *d : json(nullptr);
  };
  const Datum tag = heute();
  if (kopie) {
    const json* zeit = feld(*kopie, "zeit");
    if (zeit && zeit->is_string()) {
      if (auto von = datum_streng_lesen(zeit->get_ref<const std::string&>())) {
        // The age is counted in calendar days: with max_tage 7 a copy from six days ago is served
        // and one from seven days ago is fetched again. A copy whose day is missing or unreadable
        // is fetched again as well, but remains as a fallback.
        auto alter = (std::chrono::sys_days(tag) - std::chrono::sys_days(*von)).count();
        if (alter < max_tage) return kopie_daten();
      }
    }
  }

  std::variant<json, std::string> geholt;
  try {
    geholt = holen(*z.konfig, pfad);
  } catch (const std::exception& e) {
    // holen reports ordinary fetch failures as text, so an exception here is something else: its
    // wording goes to the log and the caller gets a general message.
    protokoll::fehler(std::string("Interner Fehler: ") + e.what());
    throw store::Fehler::ungueltig(store::INTERN_TEXT);
  }
  // Only a list replaces the stored copy; an object sent with a good status must not overwrite
  // usable data. The list is copied into the stored text before it is moved out as the result.
  if (auto* liste = std::get_if<json>(&geholt); liste && liste->is_array()) {
    std::string wert = jsontext::schreiben(json{{"daten", *liste}, {"zeit", datum_text(tag)}});
    mit(z, [&](db::Verbindung& v) { store::einstellung_setzen(v, schluessel, wert); });
    return std::move(*liste);
  }
  auto* grund = std::get_if<std::string>(&geholt);
  protokoll::warnung("Schulferien: " + (grund ? *grund : std::string("Antwort ist keine Liste")));
  // A copy without "daten" gives null here, which both handlers treat as an empty list.
  if (kopie) return kopie_daten();
  throw store::Fehler::ungueltig(NICHT_LADBAR);
}

// Nationwide entries apply to every region and also when no region is set; without a region
// nothing else does.
bool gilt(const json& eintrag, const std::string& region) {
  if (const json* n = feld(eintrag, "nationwide"); n && n->is_boolean() && n->get<bool>()) return true;
  if (text_von(eintrag, "regionalScope") == "National") return true;
  if (region.empty()) return false;
  for (const char* liste : {"subdivisions", "groups"}) {
    const json* l = feld(eintrag, liste);
    if (!l || !l->is_array()) continue;
    for (const auto& teil : *l) {
      const json* code = feld(teil, "code");
      if (!code || !code->is_string()) continue;
      const auto& c = code->get_ref<const std::string&>();
      // Accepts the region itself or a part of it, with the hyphen marking the boundary: for
      // "DE-BY" both "DE-BY" and "DE-BY-AU" fit, but "DE-BYX" does not.
      if (c == region || (c.size() > region.size() && c.compare(0, region.size(), region) == 0 &&
                          c[region.size()] == '-'))
        return true;
    }
  }
  return false;
}

// Prefers the page language, then English unless the page is German, then the first entry. With
// names in DE and EN, a French page gets the English one.
std::string name(const json& namen, const std::string& sprache) {
  if (!namen.is_array() || namen.empty()) return "";
  const json* gewaehlt = nullptr;
  for (const auto& n : namen) {
    const json* l = feld(n, "language");
    if (l && l->is_string() && gleich_ohne_gross(l->get_ref<const std::string&>(), sprache)) {
      gewaehlt = &n;
      break;
    }
  }
  if (!gewaehlt && !gleich_ohne_gross(sprache, "de")) {
    for (const auto& n : namen) {
      const json* l = feld(n, "language");
      if (l && l->is_string() && l->get_ref<const std::string&>() == "EN") {
        gewaehlt = &n;
        break;
      }
    }
  }
  if (!gewaehlt) gewaehlt = &namen.front();
  return text_von(*gewaehlt, "text");
}

http::Antwort fuer_kind(const Zustand& z, const http::Anfrage& a) {
  // This stays outside the try block: an unknown child ends the request with an error, while
  // trouble with the holidays only fills "fehler" in a normal answer.
  json kind = mit(z, [&](db::Verbindung& v) {
    return store::eine(v, std::string(store::KIND_SELECT) + store::KIND_EINES, a.id, "Kind");
  });
  std::string land = jsontext::text_feld(kind, "land").value_or("AT");
  std::string region = jsontext::text_feld(kind, "region").value_or("");
  std::string sprache = sprache_von(a);

  // The empty list is set at the start so that an answer with "fehler" has "ferien" too.
  json antwort = {{"land", land}, {"region", region}, {"ferien", json::array()}};
  json liste;
  try {
    // The stored code goes into the cache key and the address: only one of
    // the known countries may.
    land = land_von(land);
    antwort["land"] = land;
    Datum tag = heute();
    int jahr = static_cast<int>(tag.year());
    // The school year is taken to start in August: March 2025 belongs to 2024, August 2025 to
    // 2025.
    if (static_cast<unsigned>(tag.month()) < 8) --jahr;
    std::string y = std::to_string(jahr), y1 = std::to_string(jahr + 1);
    // For 2024 the range runs from 2024-06-01 to 2025-09-30, which takes in the summer holidays at
    // both ends of the school year.
    std::string pfad = "/SchoolHolidays?countryIsoCode=" + netz::kodieren(land) +
                       "&validFrom=" + netz::kodieren(y + "-06-01") + "&validTo=" + netz::kodieren(y1 + "-09-30");
    // The key holds the country and the school year but not the region, because the region is
    // filtered afterwards and children in one country can share a copy.
    liste = gespeichert(z, "ferien_" + land + "_" + y, pfad, 7);
  } catch (const store::Fehler& f) {
    if (f.art() == store::Fehler::Art::Datenbank) protokoll::fehler("Datenbank: " + f.detail());
    antwort["fehler"] = f.text();
    return http::json_antwort(antwort);
  }

  json ferien = json::array();
  if (liste.is_array()) {
    for (const auto& eintrag : liste) {
      if (!gilt(eintrag, region)) continue;
      std::string von = text_von(eintrag, "startDate");
      if (von.empty()) continue;
      std::string bis = text_von(eintrag, "endDate");
      // Entries with the same start and end count as one holiday even if their names differ; the
      // first one stays.
      bool doppelt = std::any_of(ferien.begin(), ferien.end(),
                                 [&](const json& f) { return f["von"] == von && f["bis"] == bis; });
      if (doppelt) continue;
      const json* tags = feld(eintrag, "tags");
      bool vorlaeufig = tags && tags->is_array() &&
                        std::find(tags->begin(), tags->end(), json("Provisional")) != tags->end();
      const json* namen = feld(eintrag, "name");
      ferien.push_back({{"von", von},
                        {"bis", bis},
                        {"name", name(namen ? *namen : json(), sprache)},
                        {"vorlaeufig", vorlaeufig}});
    }
  }
  // Compares the start dates as text, which matches the order of days for year-month-day dates;
  // equal starts keep the order of the list.
  std::stable_sort(ferien.begin(), ferien.end(),
                   [](const json& x, const json& y) { return stabil_nach(x, y, "von"); });
  antwort["ferien"] = std::move(ferien);
  // Without a region only nationwide entries were kept, and this flag says so, except for LU and
  // IE, where none is asked for.
  antwort["region_fehlt"] = region.empty() && land != "LU" && land != "IE";
  return http::json_antwort(antwort);
}

// Nothing is required in the query, since a missing language falls back to "de".
bool ferien_frage_passt(const http::Anfrage&) { return true; }

bool regionen_frage_passt(const http::Anfrage& a) { return a.query_wert("land").has_value(); }

http::Antwort regionen(const Zustand& z, const http::Anfrage& a) {
  // Unlike in fuer_kind, a refused country or a list that cannot be loaded leaves this function as
  // an exception.
  std::string land = land_von(a.query_wert("land").value_or(""));
  std::string sprache = sprache_von(a);
  // NL and BE are listed by group, the others by subdivision. gilt searches both kinds of code, so
  // either can serve as a child's region.
  std::string liste_name = (land == "NL" || land == "BE") ? "Groups" : "Subdivisions";
  json liste = gespeichert(z, "ferien_regionen_" + land, "/" + liste_name + "?countryIsoCode=" + netz::kodieren(land), 30);

  json regionen = json::array();
  if (liste.is_array()) {
    for (const auto& eintrag : liste) {
      const json* code = feld(eintrag, "code");
      if (!code || !code->is_string()) continue;
      const auto& c = code->get_ref<const std::string&>();
      // Exactly one hyphen keeps the upper level: "DE-BY" stays, "DE" and "DE-BY-AU" drop out. The
      // deeper codes are still matched later through the prefix test in gilt.
      if (std::count(c.begin(), c.end(), '-') != 1) continue;
      const json* namen = feld(eintrag, "name");
      regionen.push_back({{"code", c}, {"name", name(namen ? *namen : json(), sprache)}});
    }
  }
  // Sorts by the name already chosen for the page language, so the order can differ between
  // languages; it is byte order, not alphabetical order for umlauts.
  std::stable_sort(regionen.begin(), regionen.end(),
                   [](const json& x, const json& y) { return stabil_nach(x, y, "name"); });
  return http::json_antwort(regionen);
}

}  // namespace ferien
