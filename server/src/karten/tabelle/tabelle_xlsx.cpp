// .xlsx: SpreadsheetML parts inside the zip. Elements are matched by local
// name so that the strict variant's namespaces read the same. Every part is
// read as a stream while it inflates, so its size costs no memory.
#include <charconv>
#include <cctype>
#include <cstdlib>

#include "karten/tabelle/tabelle.hpp"
#include "basis/text.hpp"
#include "basis/zahl.hpp"

namespace tabelle {

namespace {

// Decodes the "_xHHHH_" escapes of SpreadsheetML strings.
std::string entschluesseln(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string aus;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned wert = 0;
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      auto [ende, fehler] = std::from_chars(s.data() + i + 2, s.data() + i + 6, wert, 16);
      if (fehler == std::errc() && ende == s.data() + i + 6 && wert != 0 && (wert < 0xD800 || wert > 0xDFFF)) {
        text::anhaengen(aus, wert);
        i += 6;
        continue;
      }
    }
    aus += s[i];
  }
  return aus;
}

// "AB12" -> column 27 (0-based) and row 11; false when it is not a reference.
bool bezug_lesen(std::string_view r, std::int64_t& spalte, std::int64_t& zeile) {
  std::size_t i = 0;
  std::int64_t s = 0;
  while (i < r.size() && r[i] >= 'A' && r[i] <= 'Z' && i < 4) s = s * 26 + (r[i++] - 'A' + 1);
  if (i == 0) return false;
  auto z = zahl::ganz_lesen(r.substr(i));
  if (!z || *z < 1 || r[i] == '+' || r[i] == '-') return false;
  spalte = s - 1;
  zeile = *z - 1;
  return true;
}

// The text of an <si> or <is> at depth `d`: its <t>, or the <t> of its
// runs; phonetic runs (<rPh>) are not part of the text. Fed the events
// inside it.
class StringText {
 public:
  void anfang(std::string_view name, int tiefe, int d) {
    if (tiefe == d + 1) {
      if (name == "t") sammel_tiefe_ = tiefe;
      lauf_ = name == "r";
      lauf_t_ = false;
    } else if (tiefe == d + 2 && lauf_ && name == "t" && !lauf_t_) {
      sammel_tiefe_ = tiefe;
      lauf_t_ = true;
    }
  }
  void ende(int tiefe, int d) {
    if (tiefe == sammel_tiefe_) sammel_tiefe_ = 0;
    if (tiefe == d + 1) lauf_ = false;
  }
  void text(std::string_view t) {
    if (sammel_tiefe_) roh_ += t;
  }
  std::string nehmen() {
    std::string aus = roh_.find("_x") == std::string::npos ? std::move(roh_) : entschluesseln(roh_);
    roh_.clear();
    sammel_tiefe_ = 0;
    lauf_ = lauf_t_ = false;
    return aus;
  }

 private:
  std::string roh_;
  int sammel_tiefe_ = 0;
  bool lauf_ = false, lauf_t_ = false;
};

class SstLeser : public Strom {
 public:
  explicit SstLeser(Texte& sst) : sst_(sst) {}

 protected:
  void anfang(std::string_view name, const XML_Char**) override {
    if (tiefe() == 1) wurzel_ = name == "sst";
    else if (tiefe() == 2) si_ = wurzel_ && name == "si";
    else if (si_) text_.anfang(name, tiefe(), 2);
  }
  void ende() override {
    if (tiefe() == 2 && si_) {
      sst_.anhaengen(text_.nehmen());
      si_ = false;
    } else if (si_) {
      text_.ende(tiefe(), 2);
    }
  }
  void text(std::string_view t) override { text_.text(t); }

 private:
  Texte& sst_;
  bool wurzel_ = false, si_ = false;
  StringText text_;
};

// worksheet (1) > the first sheetData (2) > row (3) > c (4) > the first
// v or is (5) > t or r (6) > t (7).
class BlattLeser : public Strom {
 public:
  BlattLeser(const Texte& sst, Sammler& s) : sst_(sst), s_(s) {}
  bool hat_blatt() const { return blatt_; }

 protected:
  void anfang(std::string_view name, const XML_Char** attribute) override {
    switch (tiefe()) {
      case 1:
        blatt_ = name == "worksheet";
        break;
      case 2:
        daten_ = blatt_ && name == "sheetData" && !daten_gesehen_;
        daten_gesehen_ = daten_gesehen_ || daten_;
        break;
      case 3:
        zeile_an_ = daten_ && name == "row";
        if (zeile_an_) {
          std::string r(attribut(attribute, "r"));
          long long n = std::strtoll(r.c_str(), nullptr, 10);
          zeile_ = n >= 1 ? n - 1 : zeile_ + 1;
          spalte_ = -1;
        }
        break;
      case 4:
        zelle_an_ = zeile_an_ && name == "c";
        if (zelle_an_) {
          std::int64_t sp = 0, zl = 0;
          if (bezug_lesen(attribut(attribute, "r"), sp, zl)) spalte_ = sp;
          else ++spalte_;
          typ_ = attribut(attribute, "t");
          v_da_ = is_da_ = in_v_ = in_is_ = false;
          v_.clear();
        }
        break;
      case 5:
        if (!zelle_an_) break;
        if (name == "v" && !v_da_) v_da_ = in_v_ = true;
        else if (name == "is" && !is_da_) is_da_ = in_is_ = true;
        break;
      default:
        if (in_is_) is_text_.anfang(name, tiefe(), 5);
    }
  }
  void ende() override {
    switch (tiefe()) {
      case 2:
        daten_ = false;
        break;
      case 3:
        zeile_an_ = false;
        break;
      case 4:
        if (zelle_an_ && (v_da_ || is_da_)) {
          s_.zelle(zeile_, spalte_, wert());
          if (s_.voll()) fertig();
        }
        is_text_.nehmen();
        zelle_an_ = false;
        break;
      case 5:
        in_v_ = in_is_ = false;
        break;
      default:
        if (in_is_) is_text_.ende(tiefe(), 5);
    }
  }
  void text(std::string_view t) override {
    if (in_v_) {
      v_ += t;
    } else if (in_is_) {
      is_text_.text(t);
    }
  }

 private:
  std::string wert() {
    if (typ_ == "s") {
      std::string_view sv = v_;
      while (!sv.empty() && std::isspace(static_cast<unsigned char>(sv.front()))) sv.remove_prefix(1);
      auto i = zahl::natuerlich_lesen(sv);
      if (!i || *i >= sst_.size()) throw Kaputt{};
      return std::string(sst_[*i]);
    }
    if (typ_ == "inlineStr") return is_da_ ? is_text_.nehmen() : "";
    if (typ_ == "str") return entschluesseln(v_);
    if (typ_ == "b") return v_ == "1" ? "true" : "false";
    if (typ_ == "e" || typ_ == "d") return v_;
    std::string_view sv = v_;
    double x = 0;
    auto [ende, fehler] = std::from_chars(sv.data(), sv.data() + sv.size(), x);
    if (fehler == std::errc() && ende == sv.data() + sv.size() && !sv.empty()) return zahl_text(x);
    return v_;
  }

  const Texte& sst_;
  Sammler& s_;
  bool blatt_ = false, daten_ = false, daten_gesehen_ = false, zeile_an_ = false, zelle_an_ = false;
  bool v_da_ = false, is_da_ = false, in_v_ = false, in_is_ = false;
  std::int64_t zeile_ = -1, spalte_ = -1;
  std::string typ_, v_;
  StringText is_text_;
};

// workbook (1) > the first sheets (2) > its first sheet (3): the
// relationship id of the first sheet. The part is read to its end all the
// same: only a whole well-formed part is a workbook.
class MappenLeser : public Strom {
 public:
  bool mappe = false;             // the root is a workbook
  std::optional<std::string> id;  // the first sheet's relationship id

 protected:
  void anfang(std::string_view name, const XML_Char** attribute) override {
    if (tiefe() == 1) {
      mappe = name == "workbook";
    } else if (tiefe() == 2) {
      blaetter_ = mappe && name == "sheets" && !blaetter_gesehen_;
      blaetter_gesehen_ = blaetter_gesehen_ || blaetter_;
    } else if (tiefe() == 3 && blaetter_ && !id && name == "sheet") {
      id.emplace();
      // the last attribute of that local name, whatever its prefix
      for (const XML_Char** a = attribute; a && a[0]; a += 2)
        if (lokaler_name(a[0]) == "id") *id = a[1];
    }
  }
  void ende() override {
    if (tiefe() == 2) blaetter_ = false;
  }

 private:
  bool blaetter_ = false, blaetter_gesehen_ = false;
};

}  // namespace

Ergebnis xlsx_lesen(const Zip& zip, const std::string& mappe, Sammler& s) {
  MappenLeser mappen_leser;
  beim_oeffnen([&] {
    if (!mappen_leser.lesen(zip, mappe)) throw Kaputt{};
  });
  if (!mappen_leser.mappe) return Ergebnis::NichtErkannt;  // some other OOXML document
  if (!mappen_leser.id) return Ergebnis::KeineTabelle;
  const std::string id = *mappen_leser.id;
  const std::string basis = ordner_von(mappe), rels = rels_von(mappe);
  auto pfad = beziehung(zip, rels, basis, id);
  if (!pfad) throw Kaputt{};

  Texte sst;
  if (auto sst_pfad = beziehung(zip, rels, basis, "", "/sharedStrings")) SstLeser(sst).lesen(zip, *sst_pfad);

  BlattLeser leser(sst, s);
  if (!leser.lesen(zip, *pfad)) throw Kaputt{};  // also a chart sheet's missing worksheet
  if (!leser.hat_blatt()) throw Kaputt{};
  return Ergebnis::Gelesen;
}

}  // namespace tabelle
