/*
 * Frames HTTP requests in three stages: finding where the head ends, parsing that head into a
 * Kopf, and decoding a chunked body. The head parser takes the request line first, then the
 * fields, and only then checks rules that span several fields, stopping at the first violation
 * with a short reason. The chunk decoder is a state machine that keeps its position between calls,
 * so a body may be split at any byte; chunk data itself bypasses it and is passed on in blocks by
 * fuettern.
 */
#include "http/rahmen.hpp"
#include "basis/zahl.hpp"

#include <strings.h>

#include <algorithm>
#include <charconv>

namespace http {

namespace {

bool ist_token_zeichen(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 maps upper case onto lower case, so one range covers both; bytes from 0x80 up
  // stay above 'z' and are not taken for letters.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ist_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return ist_token_zeichen(static_cast<unsigned char>(c)); });
}

// Field values may hold visible bytes, spaces, tabs and bytes >= 0x80; no
// other control byte.
bool wert_erlaubt(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char z) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the comparison with
    // 0x20, hence the cast.
    auto c = static_cast<unsigned char>(z);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

std::string_view ohne_rand(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool gleich_ohne_gross(std::string_view a, std::string_view b) {
  // The size test comes first because strncasecmp alone would accept a mere prefix, and the views
  // need not end in a null byte.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Does a comma-separated field value hold `wort` as one of its items?
bool enthaelt_wort(std::string_view wert, std::string_view wort) {
  while (true) {
    auto komma = wert.find(',');
    // Without a comma, substr(0, npos) yields the whole remainder, so the last item is compared
    // before the loop gives up.
    if (gleich_ohne_gross(ohne_rand(wert.substr(0, komma)), wort)) return true;
    if (komma == std::string_view::npos) return false;
    wert.remove_prefix(komma + 1);
  }
}

std::optional<Kopf> nein(std::string* grund, const char* text) {
  if (grund) *grund = text;
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> kopf_ende(std::string_view p, std::size_t von) {
  for (auto lf = p.find('\n', von); lf != std::string_view::npos; lf = p.find('\n', lf + 1)) {
    // Looks back from each LF, so an empty line is found even when its first bytes lie before
    // `von`. In "GET / HTTP/1.1\r\n\r\n" the LF at 17 follows CR at 16 and LF at 15, which gives
    // 18.
    if (lf >= 1 && p[lf - 1] == '\n') return lf + 1;
    if (lf >= 2 && p[lf - 1] == '\r' && p[lf - 2] == '\n') return lf + 1;
  }
  return std::nullopt;
}

std::optional<Kopf> kopf_lesen(std::string_view text, std::size_t groesste_laenge, std::string* grund) {
  Kopf k;
  // Takes the next line off the front of `text`. A last line without LF empties `text`, which ends
  // the field loop. Just one CR is removed; a second one stays in a field value and is refused
  // there as a control byte.
  auto zeile_holen = [&](std::string_view& zeile) {
    auto lf = text.find('\n');
    if (lf == std::string_view::npos) {
      zeile = text;
      text = {};
    } else {
      zeile = text.substr(0, lf);
      text.remove_prefix(lf + 1);
    }
    if (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
  };
  std::string_view zeile;
  zeile_holen(zeile);
  // request line: method SP target SP version, nothing more
  auto sp1 = zeile.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : zeile.find(' ', sp1 + 1);
  // Exactly two spaces are allowed, so a doubled space between method and target is refused as
  // well.
  if (sp2 == std::string_view::npos || zeile.find(' ', sp2 + 1) != std::string_view::npos)
    return nein(grund, "Anfragezeile");
  std::string_view methode = zeile.substr(0, sp1), ziel = zeile.substr(sp1 + 1, sp2 - sp1 - 1),
                   version = zeile.substr(sp2 + 1);
  if (!ist_token(methode)) return nein(grund, "Methode");
  if (ziel.empty() || ziel[0] != '/') return nein(grund, "Ziel");
  if (!std::all_of(ziel.begin(), ziel.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u != 0x7F;
      }))
    return nein(grund, "Ziel");
  if (version == "HTTP/1.1")
    k.version = 1;
  else if (version == "HTTP/1.0")
    k.version = 0;
  else
    return nein(grund, "Version");
  k.methode = methode;
  k.ziel = ziel;

  while (!text.empty()) {
    zeile_holen(zeile);
    if (zeile.empty()) break;  // the empty line closing the head
    if (zeile[0] == ' ' || zeile[0] == '\t') return nein(grund, "Gefaltete Zeile");
    auto dp = zeile.find(':');
    // The name must be a token right up to the colon, so "Host : x" and a line starting with ":"
    // are both refused.
    if (dp == std::string_view::npos || !ist_token(zeile.substr(0, dp))) return nein(grund, "Kopfzeile");
    std::string_view wert = ohne_rand(zeile.substr(dp + 1));
    if (!wert_erlaubt(wert)) return nein(grund, "Steuerzeichen");
    k.felder.emplace(std::string(zeile.substr(0, dp)), std::string(wert));
  }
  // Repeated fields are refused even when their values agree, so the lookups below have a single
  // value to deal with.
  for (const char* einmalig : {"Content-Length", "Host", "Origin", "Transfer-Encoding"})
    if (k.felder.count(einmalig) > 1) return nein(grund, "Doppelte Kopfzeile");

  auto te = k.felder.find("Transfer-Encoding");
  if (te != k.felder.end()) {
    // The value must be exactly "chunked": a list such as "gzip, chunked" is refused, and so is
    // HTTP/1.0 with this field.
    if (!gleich_ohne_gross(te->second, "chunked") || k.version == 0) return nein(grund, "Transfer-Encoding");
    if (k.felder.count("Content-Length")) return nein(grund, "Länge und Stücke");
    k.gestueckelt = true;
  }
  auto cl = k.felder.find("Content-Length");
  if (cl != k.felder.end()) {
    const std::string& w = cl->second;
    // digits only: no sign, no blanks
    auto n = w.empty() || w[0] == '+' ? std::nullopt : zahl::natuerlich_lesen(w, groesste_laenge);
    // A field that is present but empty is refused rather than read as length 0.
    if (!n) return nein(grund, "Länge");
    k.laenge = static_cast<std::size_t>(*n);
  }
  auto expect = k.felder.find("Expect");
  k.weiter_erwartet = k.version == 1 && expect != k.felder.end() && gleich_ohne_gross(expect->second, "100-continue");
  auto verbindung = k.felder.find("Connection");
  bool schliessen = false, halten = false;
  // Equal names sit side by side in the multimap, so walking on until the name changes takes in
  // further Connection fields.
  for (auto it = verbindung; it != k.felder.end() && gleich_ohne_gross(it->first, "Connection"); ++it) {
    schliessen = schliessen || enthaelt_wort(it->second, "close");
    halten = halten || enthaelt_wort(it->second, "keep-alive");
  }
  // "close" wins over "keep-alive"; without either, HTTP/1.1 stays open and HTTP/1.0 closes.
  k.offen_halten = !schliessen && (k.version == 1 || halten);
  return k;
}

// Advances the state machine by one byte and returns 1 even for a byte that breaks the body;
// callers learn of that through `stand_`.
std::size_t Stuecke::zeichen(char c) {
  auto hex = [](char z) -> int {
    if (z >= '0' && z <= '9') return z - '0';
    if (z >= 'a' && z <= 'f') return z - 'a' + 10;
    if (z >= 'A' && z <= 'F') return z - 'A' + 10;
    return -1;
  };
  // Extensions and trailer lines are skipped, so they are held to visible
  // ASCII, spaces and tabs: nothing a reader further on could take for a
  // line end or a field of its own.
  auto sichtbar = [](char z) {
    auto u = static_cast<unsigned char>(z);
    return u == '\t' || (u >= 0x20 && u < 0x7F);
  };
  auto zeile_fertig = [&] {
    // A chunk of size 0 is the last one and carries no data, so trailer lines follow it.
    if (rest_ == 0) {
      phase_ = Phase::anhang;
    } else {
      phase_ = Phase::daten;
    }
  };
  switch (phase_) {
    case Phase::groesse:
      if (hex(c) >= 0) {
        // Sixteen hex digits fill the 64 bits of `rest_`; a seventeenth would push the top digit
        // out. For "1A" the value goes 1, then 1 * 16 + 10 = 26.
        if (++ziffern_ > 16) stand_ = Stand::kaputt;
        rest_ = rest_ * 16 + static_cast<std::uint64_t>(hex(c));
      } else if (ziffern_ > 0 && c == ';') {
        phase_ = Phase::erweiterung;
      } else if (ziffern_ > 0 && c == '\r') {
        phase_ = Phase::groesse_lf;
      } else if (ziffern_ > 0 && c == '\n') {
        zeile_fertig();
      } else {
        stand_ = Stand::kaputt;
      }
      break;
    case Phase::erweiterung:
      if (c == '\r')
        phase_ = Phase::groesse_lf;
      else if (!sichtbar(c))
        stand_ = Stand::kaputt;
      break;
    case Phase::groesse_lf:
      if (c == '\n')
        zeile_fertig();
      else
        stand_ = Stand::kaputt;
      break;
    case Phase::daten:
      break;  // handled by fuettern
    case Phase::daten_ende:
      if (c == '\r') {
        phase_ = Phase::daten_lf;
      } else if (c == '\n') {
        phase_ = Phase::groesse;
        // Only the digit count needs resetting: fuettern leaves the data phase once `rest_` has
        // run down to 0.
        ziffern_ = 0;
      } else {
        stand_ = Stand::kaputt;
      }
      break;
    case Phase::daten_lf:
      if (c == '\n') {
        phase_ = Phase::groesse;
        ziffern_ = 0;
      } else {
        stand_ = Stand::kaputt;
      }
      break;
    case Phase::anhang:  // start of a trailer line; an empty one ends the body
      if (c == '\r')
        phase_ = Phase::anhang_lf;
      else if (c == '\n')
        stand_ = Stand::fertig;
      else if (sichtbar(c))
        phase_ = Phase::anhang_zeile;
      else
        stand_ = Stand::kaputt;
      break;
    case Phase::anhang_lf:
      if (c == '\n')
        stand_ = Stand::fertig;
      else
        stand_ = Stand::kaputt;
      break;
    case Phase::anhang_zeile:
      // Back to the start of a line, where the test for an empty one is made: after "X: 1\r\n"
      // another "\r\n" ends the body.
      if (c == '\n')
        phase_ = Phase::anhang;
      else if (c == '\r')
        phase_ = Phase::anhang_zeile_lf;
      else if (!sichtbar(c))
        stand_ = Stand::kaputt;
      break;
    case Phase::anhang_zeile_lf:
      if (c == '\n')
        phase_ = Phase::anhang;
      else
        stand_ = Stand::kaputt;
      break;
  }
  return 1;
}

}  // namespace http
