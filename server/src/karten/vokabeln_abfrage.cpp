/*
 * Selects the due cards for a quiz, judges the answers given to them and moves each answered card
 * to its next stage. A spoken or typed answer and the stored word are both brought to a normal
 * form first and compared only then, so spacing, closing marks and, for vocabulary, case do not
 * decide the result. The looser one-edit check runs after the exact one has failed and only sets a
 * hint for the reply; it never lifts a card. The two handlers at the end fetch the day and call
 * the store functions through the shared database access.
 */
#include "karten/vokabeln_abfrage.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "basis/text.hpp"
#include "karten/vokabeln.hpp"

namespace store {

namespace {

// UTF-8 continuation bytes have the top bits 10. "ü" is C3 BC: BC & C0 gives 80, so it is one,
// while C3 & C0 gives C0, the start of a character.
bool ist_folgebyte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Strips the given ASCII or multi-byte marks from both ends, as often as they occur.
std::string enden_abschneiden(std::string s, std::initializer_list<std::string_view> zeichen) {
  // Removing one mark can expose another that was already tried in this pass: for `Haus."` the
  // full stop goes only in the second pass, after the quote. A pass that removes nothing ends the
  // loop.
  bool weiter = true;
  while (weiter && !s.empty()) {
    weiter = false;
    for (auto z : zeichen) {
      if (s.size() >= z.size() && s.compare(0, z.size(), z) == 0) {
        s.erase(0, z.size());
        weiter = true;
      }
      // The size is tested again because the front cut may have emptied the string, as it does for
      // a lone ".".
      if (s.size() >= z.size() && s.compare(s.size() - z.size(), z.size(), z) == 0) {
        s.erase(s.size() - z.size());
        weiter = true;
      }
    }
  }
  return s;
}

std::vector<std::string> alternativen(std::string_view wort) {
  std::vector<std::string> teile;
  std::size_t anf = 0;
  // Running one step past the last character closes the final piece without a separator. An empty
  // word gives one empty piece and "a,,b" gives an empty middle one; callers must skip these.
  for (std::size_t i = 0; i <= wort.size(); ++i) {
    if (i == wort.size() || wort[i] == ',' || wort[i] == '/' || wort[i] == ';') {
      teile.emplace_back(wort.substr(anf, i - anf));
      anf = i + 1;
    }
  }
  return teile;
}

// Optimal string alignment distance (neighbour swaps count 1, are not edited again).
std::size_t osa_abstand(const std::u32string& a, const std::u32string& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      std::size_t kosten = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + kosten});
      // "hte" against "the": at i = j = 2 the letters match crosswise, so the cell becomes d[0][0]
      // + 1 = 1 instead of 2, and the equal "e" keeps it at 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

}  // namespace

std::string wort_normal(std::string_view s) {
  return enden_abschneiden(text::zusammenfassen(s),
                           {".", ",", ";", ":", "!", "?", "\"", "\u201E", "\u201C"});
}

std::string vokabel_normal(std::string_view s) {
  std::string klein = text::klein(s), aus;
  for (std::size_t i = 0; i < klein.size(); ++i) {
    if (klein[i] == '`') {
      aus += '\'';
    } else if (klein.compare(i, 3, "\u2019") == 0) {
      // U+2019 takes three bytes in UTF-8; two are skipped here and the third by the loop's own
      // step.
      aus += '\'';
      i += 2;
    } else {
      aus += klein[i];
    }
  }
  return enden_abschneiden(text::zusammenfassen(aus), {".", ",", ";", ":", "!", "?", "\""});
}

bool vokabel_passt(std::string_view wort, std::string_view antwort) {
  const std::string a = vokabel_normal(antwort);
  for (const auto& alt : alternativen(wort)) {
    const std::string p = vokabel_normal(alt);
    // Without this, a word stored as "Haus," would accept an empty answer through its empty second
    // piece.
    if (p.empty()) continue;
    if (p == a || p == "to " + a || a == "to " + p) return true;
  }
  return false;
}

bool fast_richtig(std::string_view wort, std::string_view antwort) {
  // Compared by code point, not by byte, so that a wrong umlaut counts as one edit although it
  // takes two bytes.
  const std::u32string a = text::codepunkte(vokabel_normal(antwort));
  for (const auto& alt : alternativen(wort)) {
    const std::u32string p = text::codepunkte(vokabel_normal(alt));
    // An empty answer would otherwise be one insertion away from a one-letter word. An exact match
    // has distance 0 and is not a near miss.
    if (p.empty() || a.empty() || p == a) continue;
    // Lengths that differ by two or more need at least two edits, so the table is not built. The
    // larger size comes first because the unsigned difference would wrap.
    if ((p.size() > a.size() ? p.size() - a.size() : a.size() - p.size()) > 1) continue;
    if (osa_abstand(p, a) == 1) return true;
  }
  return false;
}

std::string luecke(std::string_view satz, std::string_view wort) {
  if (satz.empty() || wort.empty()) return "";
  const std::string satz_klein = text::klein(satz);
  const std::size_t p = satz_klein.find(text::klein(wort));
  // The position was found in the lower-cased copy but cuts the original, so both must have the
  // same byte length.
  if (p == std::string::npos || satz_klein.size() != satz.size()) return std::string(satz);
  // Lower-casing may shift character boundaries (rare letters such as the
  // dotted capital I); never cut a character in two.
  const std::size_t ende = p + wort.size();
  if (ende > satz.size() || ist_folgebyte(satz[p]) || (ende < satz.size() && ist_folgebyte(satz[ende])))
    return std::string(satz);
  // For "Der Hund bellt" and "hund", p is 4 and ende 8, which gives "Der ____ bellt".
  return std::string(satz.substr(0, p)) + "____" + std::string(satz.substr(ende));
}

json vokabeln_faellig(db::Verbindung& v, std::int64_t kind_id, const std::string& art, Datum heute, int limit) {
  json karten = zeilen(v,
                       "SELECT id,art,fremd,deutsch,stufe,quelle,hinweis FROM vokabeln WHERE kind_id=? AND art=? "
                       "AND faellig<=? ORDER BY stufe, faellig, random() LIMIT ?",
                       {kind_id, art, datum_text(heute), std::int64_t{limit}});
  for (auto& karte : karten) {
    const std::string wort = karte["fremd"].get<std::string>();
    if (art == "rechtschreibung") {
      // The sentence is read before "deutsch" is erased, since the full sentence would show the
      // child the answer.
      karte["luecke"] = luecke(karte["deutsch"].get<std::string>(), wort);
      karte["vorlesen"] = wort;
      karte.erase("deutsch");
    }
    karte.erase("fremd");
  }
  return karten;
}

json vokabel_abfragen(db::Verbindung& v, std::int64_t id, const std::string& antwort, Datum heute) {
  json karte = eine(v, "SELECT fremd,stufe,art FROM vokabeln WHERE id=?", id, "Vokabel");
  const std::string wort = karte["fremd"].get<std::string>();
  // 6 is the last index of INTERVALLE, so a card at the top stage stays there and gets 30 days
  // again.
  const int stufe = std::min<std::int64_t>(karte["stufe"].get<std::int64_t>() + 1, 6);
  bool richtig = false, fast = false, gross = false;
  if (karte["art"] == "rechtschreibung") {
    const std::string w = wort_normal(wort), a = wort_normal(antwort);
    if (w == a) {
      richtig = true;
    } else if (text::klein(w) == text::klein(a)) {
      // "haus" for "Haus" differs only in case. It is reported as such, but richtig stays false
      // and the card still drops to stage 0.
      fast = gross = true;
    } else {
      fast = fast_richtig(wort, antwort);
    }
  } else if (vokabel_passt(wort, antwort)) {
    richtig = true;
  } else {
    fast = fast_richtig(wort, antwort);
  }
  if (richtig) {
    // A card on stage 2 answered correctly goes to stage 3 and is due in INTERVALLE[3] = 4 days.
    // The lower bound keeps a negative stage from indexing before the table.
    const Datum faellig{std::chrono::sys_days(heute) + std::chrono::days(INTERVALLE[std::max(stufe, 0)])};
    ausfuehren(v, "UPDATE vokabeln SET stufe=?,faellig=?,richtig=richtig+1 WHERE id=?",
               {std::int64_t{stufe}, datum_text(faellig), id});
  } else {
    ausfuehren(v, "UPDATE vokabeln SET stufe=0,faellig=?,falsch=falsch+1 WHERE id=?", {datum_text(heute), id});
  }
  return json{{"fast", fast}, {"gross", gross}, {"loesung", wort}, {"richtig", richtig}};
}

}  // namespace store

http::Antwort vokabeln_abfrage(const Zustand& z, const http::Anfrage& a) {
  const std::string art = vokabel_art(a);
  const Datum tag = heute();
  return http::json_antwort(
      mit(z, [&](db::Verbindung& v) { return store::vokabeln_faellig(v, a.id, art, tag, store::ABFRAGE_MAX); }));
}

bool vokabel_antwort_passt(const nlohmann::json& k) {
  // The order matters: operator[] on a const object is undefined for an absent key, so contains
  // must come first.
  return k.is_object() && k.contains("antwort") && k["antwort"].is_string();
}

http::Antwort vokabel_abfragen(const Zustand& z, const http::Anfrage& a) {
  const std::string antwort = a.daten.at("antwort").get<std::string>();
  const Datum tag = heute();
  return http::json_antwort(
      mit(z, [&](db::Verbindung& v) { return store::vokabel_abfragen(v, a.id, antwort, tag); }));
}
