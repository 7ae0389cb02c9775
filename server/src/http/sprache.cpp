/*
 * Picks a supported language code for a request. Each source is cut into candidates, which pass
 * through one filter that returns a code or nothing. The first code found wins, so an unsupported
 * value merely passes the choice on to the next candidate or source. No state is kept between
 * calls.
 */
#include "http/sprache.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "basis/text.hpp"

namespace {

const char* const SPRACHEN[] = {"de", "en", "nl", "fr", "it", "es"};

std::string ascii_trim(const std::string& s) {
  auto anf = s.find_first_not_of(" \t\r\n\f\v");
  if (anf == std::string::npos) return "";
  auto ende = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(anf, ende - anf + 1);
}

std::optional<std::string> unterstuetzt(const std::string& roh) {
  std::string k = text::trim(roh);
  for (auto& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only the main part counts: "de-AT" becomes "de" and "EN_us" becomes "en". Without a separator
  // the whole string stays.
  k = k.substr(0, k.find_first_of("_-"));
  for (const char* s : SPRACHEN)
    if (k == s) return k;
  return std::nullopt;
}

// The first header of that name; empty when it holds bytes other than
// visible ASCII and tab.
std::string erster_kopf(const http::Kopfzeilen& kopf, const char* name) {
  auto it = kopf.find(name);
  if (it == kopf.end()) return "";
  const std::string& w = it->second;
  bool gut = std::all_of(w.begin(), w.end(), [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); });
  return gut ? w : "";
}

std::vector<std::string> teilen(const std::string& s, char trenner) {
  std::vector<std::string> teile;
  std::size_t pos = 0;
  while (true) {
    auto n = s.find(trenner, pos);
    teile.push_back(s.substr(pos, n == std::string::npos ? std::string::npos : n - pos));
    if (n == std::string::npos) break;
    pos = n + 1;
  }
  return teile;
}


}  // namespace

std::string seiten_sprache(const std::multimap<std::string, std::string>& query,
                           const http::Kopfzeilen& kopf) {
  if (auto it = query.find("lang"); it != query.end())
    if (auto s = unterstuetzt(it->second)) return *s;
  for (const auto& stueck : teilen(erster_kopf(kopf, "Cookie"), ';')) {
    std::string t = ascii_trim(stueck);
    // Matches only at the start, so a cookie named "xmw_lang" is not taken; 8 is the length of
    // "mw_lang=".
    if (t.rfind("mw_lang=", 0) == 0)
      if (auto s = unterstuetzt(t.substr(8))) return *s;
  }
  std::string al = erster_kopf(kopf, "Accept-Language");
  // Weights are cut off unread: "fr;q=0.1, en" gives "fr".
  if (!al.empty())
    for (const auto& eintrag : teilen(al, ','))
      if (auto s = unterstuetzt(eintrag.substr(0, eintrag.find(';')))) return *s;
  return "de";
}
