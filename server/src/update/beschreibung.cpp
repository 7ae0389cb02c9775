/*
 * Decides from text alone whether a release is newer and which archive fits the platform, and
 * compares the names in a signature's comment with what was expected. `beschreibung_lesen` asks
 * `neuer`, which compares the numbers and pre-release texts that `teile` splits off;
 * `kommentar_pruefen` stands apart and needs the version and platform handed in.
 */
#include "update/beschreibung.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "basis/jsontext.hpp"

namespace update {

namespace {

// Splits "v1.4.0-rc.2+build7" into {1, 4, 0} and sets `vor` to "rc.2"; what follows "+" is
// dropped. `vor` stays untouched without a pre-release, so the caller passes it in empty.
std::vector<long> teile(const std::string& v, std::string& vor) {
  std::string s = v;
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.erase(0, 1);
  auto strich = s.find_first_of("-+");
  if (strich != std::string::npos) {
    if (s[strich] == '-') vor = s.substr(strich + 1, s.find('+', strich) - strich - 1);
    s = s.substr(0, strich);
  }
  std::vector<long> t;
  std::size_t i = 0;
  while (i <= s.size()) {
    auto p = s.find('.', i);
    std::string stueck = s.substr(i, p == std::string::npos ? std::string::npos : p - i);
    long n = 0;
    // Characters other than digits are skipped, and digits are ignored once n has reached
    // 100000000, so n stays below 1000000000 and fits a 32-bit long.
    for (char c : stueck) n = (c >= '0' && c <= '9' && n < 100000000) ? n * 10 + (c - '0') : n;
    t.push_back(n);
    if (p == std::string::npos) break;
    i = p + 1;
  }
  while (t.size() < 3) t.push_back(0);
  return t;
}

}  // namespace

bool neuer(const std::string& a, const std::string& b) {
  std::string va, vb;
  auto ta = teile(a, va), tb = teile(b, vb);
  if (ta != tb) return ta > tb;
  if (va.empty() != vb.empty()) return va.empty();  // the release beats its pre-release
  return va > vb;
}

std::optional<Feedstand> beschreibung_lesen(std::string_view text, const std::string& laufend,
                                          const std::string& plattform) {
  auto j = jsontext::lesen(text);
  auto version = j ? jsontext::text_feld(*j, "version") : std::nullopt;
  if (!version) return std::nullopt;
  if (!neuer(*version, laufend)) return Feedstand{NichtsNeueres{}};
  // This platform's entry, else the archive named at the top.
  const nlohmann::json* quelle = &*j;
  // Address and signature are both taken from the one entry chosen here, so they belong together.
  // A missing signature becomes an empty string, while a missing address means there is no build.
  if (const nlohmann::json* plattformen = jsontext::feld(*j, "platforms"))
    if (const nlohmann::json* eigene = jsontext::feld(*plattformen, plattform)) quelle = eigene;
  auto url = jsontext::text_feld(*quelle, "url");
  if (!url) return Feedstand{KeinBau{*version}};
  Release r;
  r.version = *version;
  r.notizen = jsontext::text_feld(*j, "notes");
  r.url = *url;
  r.signatur = jsontext::text_feld(*quelle, "signature").value_or("");
  return Feedstand{r};
}

std::optional<Kommentarfehler> kommentar_pruefen(std::string_view kommentar, const std::string& version,
                                                 const std::string& plattform) {
  while (!kommentar.empty()) {
    const auto ende = kommentar.find_first_of("\t ");
    const std::string_view feld = kommentar.substr(0, ende);
    kommentar = ende == std::string_view::npos ? std::string_view{} : kommentar.substr(ende + 1);
    // The split is at the first colon, so a value may hold further colons.
    const auto doppelpunkt = feld.find(':');
    if (doppelpunkt == std::string_view::npos) continue;
    const std::string_view name = feld.substr(0, doppelpunkt), wert = feld.substr(doppelpunkt + 1);
    if (name == "version" && wert != version)
      return Kommentarfehler{false, "the trusted comment names version " + std::string(wert) + ", not " + version};
    if (name == "platform" && wert != plattform)
      return Kommentarfehler{true, "the trusted comment names platform " + std::string(wert) + ", not " + plattform};
  }
  return std::nullopt;
}

}  // namespace update
