// .ods: the first table of content.xml, read as a stream while it inflates.
// Repeat counts of empty rows and cells only move the position; repeated
// content is handed on only as often as it can still matter; a cell's text
// is kept no longer than its cell form needs.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

#include "karten/tabelle/tabelle.hpp"
#include "basis/text.hpp"

namespace tabelle {

namespace {

constexpr std::int64_t WIEDERHOLUNG_MAX = 1LL << 31;
constexpr std::size_t LEERZEICHEN_MAX = 1000;

// A whole number as XML attributes hold them: blanks before it, a sign,
// decimal or "0x" hex digits; digits end at the first other character;
// beyond the type's range it saturates, none at all reads as 0.
long long ganzzahl(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool minus = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) minus = s[i++] == '-';
  unsigned basis = 10;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] | ' ') == 'x') {
    basis = 16;
    i += 2;
  }
  unsigned long long n = 0;
  bool ueber = false;
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned z;
    if (std::isdigit(c)) z = c - '0';
    else if (basis == 16 && std::isxdigit(c)) z = (c | ' ') - 'a' + 10;
    else break;
    if (n > (std::numeric_limits<unsigned long long>::max() - z) / basis) ueber = true;
    else n = n * basis + z;
  }
  constexpr auto grenze = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (ueber || n > grenze) return minus ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  return minus ? -static_cast<long long>(n) : static_cast<long long>(n);
}

std::int64_t wiederholung(const XML_Char** attribute, std::string_view name) {
  for (const XML_Char** a = attribute; a && a[0]; a += 2)
    if (std::string_view(a[0]) == name) return std::clamp<long long>(ganzzahl(a[1]), 1, WIEDERHOLUNG_MAX);
  return 1;
}

// The text of a cell as it grows. Its cell form drops the blanks at both
// ends and stands in for more than ZELLE_MAX characters, so blanks before
// the first character are dropped, a run of trailing blanks is kept only up
// to ZELLE_MAX + 1 characters, and more than ZELLE_MAX characters between
// the first and last non-blank decide the stand-in: what a cell holds
// never grows past a few kilobytes, however much its blanks repeat.
class Zelltext {
 public:
  void anhaengen(std::string_view t) {
    if (lang_) return;
    roh_ += t;
    if (roh_.size() > GRENZE) verdichten();
  }
  void leerzeichen(std::size_t n) {
    while (n > 0 && !lang_) {
      const std::size_t k = std::min<std::size_t>(n, GRENZE);
      roh_.append(k, ' ');
      n -= k;
      if (roh_.size() > GRENZE) verdichten();
    }
  }
  std::string nehmen() {
    std::string aus = lang_ ? std::string(ZELLE_MAX + 1, '#') : zellform(roh_);
    roh_.clear();
    lang_ = false;
    return aus;
  }

 private:
  static constexpr std::size_t GRENZE = 16 * (ZELLE_MAX + 1);

  void verdichten() {
    const std::string_view kern = text::trim_utf8(roh_);
    if (kern.empty()) {
      roh_.clear();
      return;
    }
    if (text::zeichen(kern) > ZELLE_MAX) {
      lang_ = true;
      roh_.clear();
      return;
    }
    const std::size_t anf = static_cast<std::size_t>(kern.data() - roh_.data());
    const std::string rest = text::anfang(std::string_view(roh_).substr(anf + kern.size()), ZELLE_MAX + 1);
    roh_ = std::string(kern) + rest;
  }

  std::string roh_;
  bool lang_ = false;
};

// document-content (1) > the first body (2) > its first spreadsheet (3) >
// its first table (4) > rows, also inside header rows and row groups at any
// depth > cells > paragraphs. The part is read to its end all the same,
// unless the collector is full first: only a whole well-formed part is a
// workbook.
class OdsLeser : public Strom {
 public:
  explicit OdsLeser(Sammler& s) : s_(s) {}
  bool mappe = false;    // the document holds a spreadsheet
  bool tabelle = false;  // the spreadsheet holds a table

 protected:
  void anfang(std::string_view name, const XML_Char** attribute) override {
    const int t = tiefe();
    if (ueberspringen_) return;
    if (t == 1) {
      dokument_ = name == "document-content";
    } else if (t == 2) {
      koerper_ = dokument_ && name == "body" && !koerper_gesehen_;
      koerper_gesehen_ = koerper_gesehen_ || koerper_;
    } else if (t == 3) {
      mappe_an_ = koerper_ && name == "spreadsheet" && !mappe;
      mappe = mappe || mappe_an_;
    } else if (t == 4) {
      tabelle_an_ = mappe_an_ && name == "table" && !tabelle;
      tabelle = tabelle || tabelle_an_;
      if (tabelle_an_) kette_ = 4;
    } else if (kette_ && t == kette_ + 1 && !zeile_an_) {
      if (name == "table-row") {
        zeile_an_ = true;
        zeile_wiederholt_ = wiederholung(attribute, "table:number-rows-repeated");
        zellen_.clear();
        spalte_ = 0;
        zeile_voll_ = false;
      } else if (name == "table-header-rows" || name == "table-row-group" || name == "table-rows") {
        kette_ = t;
      }
    } else if (zeile_an_ && t == kette_ + 2) {
      zelle_an_ = !zeile_voll_ && (name == "table-cell" || name == "covered-table-cell");
      if (zelle_an_) zelle_anfangen(attribute);
    } else if (zelle_an_ && absaetze_ && t == kette_ + 3) {
      absatz_ = name == "p";
      if (absatz_ && !erster_absatz_) text_.anhaengen("\n");
      erster_absatz_ = erster_absatz_ && !absatz_;
    } else if (absatz_ && t > kette_ + 3) {
      // inside a paragraph: runs, spans and links as text, <text:s> as
      // blanks; notes and the contents of the marks are no part of it
      if (name == "s") {
        std::string_view c = attribut(attribute, "text:c");
        long long n = hat_attribut(attribute, "text:c") ? std::max(ganzzahl(c), 0LL) : 1;
        text_.leerzeichen(std::min<std::size_t>(static_cast<std::size_t>(n), LEERZEICHEN_MAX));
      } else if (name == "tab") {
        text_.anhaengen("\t");
      } else if (name == "line-break") {
        text_.anhaengen("\n");
      }
      if (name == "s" || name == "tab" || name == "line-break" || name == "annotation" || name == "note")
        ueberspringen_ = t;
    }
  }

  void ende() override {
    const int t = tiefe();
    if (ueberspringen_) {
      if (t == ueberspringen_) ueberspringen_ = 0;
      return;
    }
    if (t == 2) {
      koerper_ = false;
    } else if (t == 3) {
      mappe_an_ = false;
    } else if (t == 4) {
      if (tabelle_an_) kette_ = 0;
      tabelle_an_ = false;
    } else if (kette_ && zeile_an_ && t == kette_ + 1) {
      zeile_an_ = false;
      zeile_fertig();
    } else if (kette_ && t == kette_ && t > 4) {
      --kette_;
    } else if (zelle_an_ && t == kette_ + 2) {
      zelle_fertig();
    } else if (absatz_ && t == kette_ + 3) {
      absatz_ = false;
    }
  }

  void text(std::string_view t) override {
    if (absatz_ && !ueberspringen_) text_.anhaengen(t);
  }

 private:
  void zelle_anfangen(const XML_Char** attribute) {
    zelle_wiederholt_ = wiederholung(attribute, "table:number-columns-repeated");
    wert_.reset();
    absaetze_ = false;
    erster_absatz_ = true;
    const std::string_view typ = attribut(attribute, "office:value-type");
    if (typ.empty()) return;
    if (typ == "float" || typ == "percentage" || typ == "currency") {
      const std::string v(attribut(attribute, "office:value"));
      char* e = nullptr;
      double x = std::strtod(v.c_str(), &e);
      wert_ = e != v.c_str() && !*e ? zahl_text(x) : v;
    } else if (typ == "boolean") {
      wert_ = std::string(attribut(attribute, "office:boolean-value"));
    } else if (typ == "date") {
      wert_ = std::string(attribut(attribute, "office:date-value"));
    } else if (typ == "time") {
      wert_ = std::string(attribut(attribute, "office:time-value"));
    } else if (hat_attribut(attribute, "office:string-value")) {
      wert_ = std::string(attribut(attribute, "office:string-value"));
    } else {
      absaetze_ = true;  // the text of its paragraphs
    }
  }

  void zelle_fertig() {
    zelle_an_ = false;
    std::optional<std::string> wert = std::move(wert_);
    if (absaetze_) wert = text_.nehmen();
    absaetze_ = absatz_ = false;
    const std::int64_t n = zelle_wiederholt_;
    if (wert) {
      // Only the two leftmost cells of a row are ever used; in its cell
      // form a repeated value is cheap to hand on many times.
      const std::string form = zellform(*wert);
      for (std::int64_t k = 0; k < std::min<std::int64_t>(n, 2); ++k) zellen_.emplace_back(spalte_ + k, form);
    }
    spalte_ += n;
    if (zellen_.size() >= 2 && spalte_ > zellen_[1].first) zeile_voll_ = true;
  }

  void zeile_fertig() {
    if (zellen_.empty()) {
      zeile_ += zeile_wiederholt_;
      return;
    }
    // A repeated row of blank texts still marks the used range, once is enough.
    bool inhalt = std::any_of(zellen_.begin(), zellen_.end(), [](const auto& z) { return !text::ist_leer(z.second); });
    const std::int64_t mal = inhalt ? zeile_wiederholt_ : 1;
    for (std::int64_t k = 0; k < mal && !s_.voll(); ++k)
      for (const auto& [sp, wert] : zellen_) s_.zelle(zeile_ + k, sp, wert);
    zeile_ += zeile_wiederholt_;
    if (s_.voll()) fertig();
  }

  Sammler& s_;
  bool dokument_ = false, koerper_ = false, koerper_gesehen_ = false, mappe_an_ = false, tabelle_an_ = false;
  int kette_ = 0;          // depth of the innermost open table or row group the rows are read from
  int ueberspringen_ = 0;  // depth of an element whose contents are no text
  bool zeile_an_ = false, zeile_voll_ = false, zelle_an_ = false, absaetze_ = false, absatz_ = false;
  bool erster_absatz_ = true;
  std::int64_t zeile_ = 0, zeile_wiederholt_ = 1, spalte_ = 0, zelle_wiederholt_ = 1;
  std::vector<std::pair<std::int64_t, std::string>> zellen_;  // of the row, with their columns
  std::optional<std::string> wert_;
  Zelltext text_;
};

}  // namespace

Ergebnis ods_lesen(const Zip& zip, Sammler& s) {
  OdsLeser leser(s);
  // The whole document is its sheet list: it must parse to open.
  beim_oeffnen([&] {
    if (!leser.lesen(zip, "content.xml")) throw Kaputt{};
  });
  if (s.voll()) return Ergebnis::Gelesen;
  if (!leser.mappe) return Ergebnis::NichtErkannt;  // another OpenDocument kind
  if (!leser.tabelle) return Ergebnis::KeineTabelle;
  return Ergebnis::Gelesen;
}

}  // namespace tabelle
