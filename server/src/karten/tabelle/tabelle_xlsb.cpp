// .xlsb: binary records inside the zip. A record is a type and a size, both
// in 7-bit groups, then the payload; every read is checked against the
// payload's size.
#include <cstring>

#include "karten/tabelle/tabelle.hpp"
#include "basis/text.hpp"

namespace tabelle {

namespace {

// xlsb_lesen tests two ranges of these numbers: 1 to 11 are cells that carry their own column, 12
// to 18 are short cells that leave it out. A type outside both needs its own test, as CELL_RSTRING
// has.
enum : std::uint32_t {
  ROW_HDR = 0,
  CELL_BLANK = 1, CELL_RK = 2, CELL_ERROR = 3, CELL_BOOL = 4, CELL_REAL = 5, CELL_ST = 6, CELL_ISST = 7,
  FMLA_STRING = 8, FMLA_NUM = 9, FMLA_BOOL = 10, FMLA_ERROR = 11,
  SHORT_BLANK = 12, SHORT_RK = 13, SHORT_ERROR = 14, SHORT_BOOL = 15, SHORT_REAL = 16, SHORT_ST = 17,
  SHORT_ISST = 18,
  SST_ITEM = 19,
  CELL_RSTRING = 62,
  BUNDLE_SH = 156,
};

// `daten` points into the part's bytes and copies nothing, so the part must outlive each Satz
// taken from it.
struct Satz {
  std::uint32_t typ;
  std::string_view daten;
};

// Walks the records of one part.
class Saetze {
 public:
  explicit Saetze(std::string_view teil) : rest_(teil) {}

  // False means a clean end between two records. A head or payload cut off by the end of the part
  // throws Kaputt instead, so a part that breaks off inside a record does not pass for a short
  // one.
  bool naechster(Satz& s) {
    if (rest_.empty()) return false;
    std::uint32_t typ = 0, groesse = 0;
    if (!gruppen(typ, 2) || !gruppen(groesse, 4) || groesse > rest_.size()) throw Kaputt{};
    s = {typ, rest_.substr(0, groesse)};
    rest_.remove_prefix(groesse);
    return true;
  }

 private:
  // The low group comes first, and a set top bit says that another follows: 0x9C 0x01 gives 28 +
  // (1 << 7) = 156, a BUNDLE_SH. The groups are OR-ed in, so `wert` must start at 0. After `max`
  // groups the number ends whatever the top bit says.
  bool gruppen(std::uint32_t& wert, int max) {
    for (int i = 0; i < max; ++i) {
      if (rest_.empty()) return false;
      auto b = static_cast<unsigned char>(rest_[0]);
      rest_.remove_prefix(1);
      wert |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return true;
    }
    return true;
  }
  std::string_view rest_;
};

// Reads little-endian fields from a payload.
class Feld {
 public:
  explicit Feld(std::string_view d) : d_(d) {}
  // `pos_` never passes the end, so the subtraction cannot wrap; `pos_ + n` could for a huge `n`.
  void braucht(std::size_t n) const {
    if (d_.size() - pos_ < n) throw Kaputt{};
  }
  std::uint8_t u8() {
    braucht(1);
    return static_cast<std::uint8_t>(d_[pos_++]);
  }
  std::uint32_t u32() {
    braucht(4);
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= static_cast<std::uint32_t>(static_cast<unsigned char>(d_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return w;
  }
  double f64() {
    braucht(8);
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(d_[pos_ + i])) << (8 * i);
    pos_ += 8;
    double x;
    std::memcpy(&x, &w, 8);
    return x;
  }
  // XLWideString: a count of UTF-16 units, then the units.
  std::optional<std::string> text() {
    std::uint32_t n = u32();
    if (n == 0xFFFFFFFF) return std::nullopt;  // the nullable form's null
    // Halving the rest instead of doubling `n` keeps a huge count from wrapping past the check.
    if (n > (d_.size() - pos_) / 2) throw Kaputt{};
    std::string aus;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t c = einheit(pos_ + 2 * i);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
        std::uint32_t c2 = einheit(pos_ + 2 * (i + 1));
        if (c2 >= 0xDC00 && c2 <= 0xDFFF) {
          // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
          // half without its partner is passed on as it stands.
          c = 0x10000 + ((c - 0xD800) << 10) + (c2 - 0xDC00);
          ++i;
        }
      }
      text::anhaengen(aus, c);
    }
    pos_ += 2 * static_cast<std::size_t>(n);
    return aus;
  }

 private:
  std::uint32_t einheit(std::size_t p) const {
    return static_cast<unsigned char>(d_[p]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(d_[p + 1])) << 8);
  }
  std::string_view d_;
  std::size_t pos_ = 0;
};

Texte sst_lesen(const Zip& zip, const std::string& pfad) {
  Texte sst;
  auto teil = zip.lesen(pfad);
  if (!teil) return sst;
  Saetze saetze(*teil);
  Satz satz;
  while (saetze.naechster(satz)) {
    if (satz.typ != SST_ITEM) continue;
    Feld f(satz.daten);
    f.u8();  // rich text and phonetic flags: only the plain text is used
    // A null string still takes a slot: cells refer to strings by position, and a skipped one
    // would shift the later ones.
    sst.anhaengen(f.text().value_or(""));
  }
  return sst;
}

}  // namespace

Ergebnis xlsb_lesen(const Zip& zip, const std::string& mappe, Sammler& s) {
  // The sheet list: the relationship id of the first sheet.
  const std::optional<std::string> id = beim_oeffnen([&]() -> std::optional<std::string> {
    auto teil = zip.lesen(mappe);
    if (!teil) throw Kaputt{};
    Saetze saetze(*teil);
    Satz satz;
    while (saetze.naechster(satz)) {
      if (satz.typ != BUNDLE_SH) continue;
      Feld f(satz.daten);
      f.u32();  // visibility
      f.u32();  // tab id
      // The first sheet record ends the walk. A null id there is an error, while a workbook with
      // no sheet record leads to KeineTabelle.
      auto rid = f.text();
      if (!rid) throw Kaputt{};
      return rid;
    }
    return std::nullopt;
  });
  if (!id) return Ergebnis::KeineTabelle;
  const std::string basis = ordner_von(mappe), rels = rels_von(mappe);
  auto pfad = beziehung(zip, rels, basis, *id);
  if (!pfad) throw Kaputt{};
  Texte sst;
  if (auto sst_pfad = beziehung(zip, rels, basis, "", "/sharedStrings")) sst = sst_lesen(zip, *sst_pfad);

  auto blatt = zip.lesen(*pfad);
  if (!blatt) throw Kaputt{};
  Saetze saetze(*blatt);
  Satz satz;
  // Starting at -1 puts a short cell at the head of a row in column 0.
  std::int64_t zeile = 0, spalte = -1;
  while (!s.voll() && saetze.naechster(satz)) {
    if (satz.typ == ROW_HDR) {
      zeile = Feld(satz.daten).u32();
      spalte = -1;
      continue;
    }
    const bool kurz = satz.typ >= SHORT_BLANK && satz.typ <= SHORT_ISST;
    const bool lang = (satz.typ >= CELL_BLANK && satz.typ <= FMLA_ERROR) || satz.typ == CELL_RSTRING;
    if (!kurz && !lang) continue;
    Feld f(satz.daten);
    // A short cell sits right of the cell before it: after a long cell in column 4 it gets 5.
    // Blank cells must pass here too, before the switch drops them, or the short cells after them
    // would land too far left.
    spalte = kurz ? spalte + 1 : static_cast<std::int64_t>(f.u32());
    f.u32();  // style and flags
    std::string wert;
    switch (satz.typ) {
      case CELL_BLANK:
      case SHORT_BLANK:
        continue;
      case CELL_RK:
      case SHORT_RK:
        wert = zahl_text(rk_wert(f.u32()));
        break;
      case CELL_ERROR:
      case SHORT_ERROR:
      case FMLA_ERROR:
        wert = fehler_text(f.u8());
        break;
      case CELL_BOOL:
      case SHORT_BOOL:
      case FMLA_BOOL:
        wert = f.u8() ? "true" : "false";
        break;
      case CELL_REAL:
      case SHORT_REAL:
      case FMLA_NUM:
        wert = zahl_text(f.f64());
        break;
      case CELL_ST:
      case SHORT_ST:
      case FMLA_STRING:
        wert = f.text().value_or("");
        break;
      case CELL_RSTRING:
        f.u8();  // flags
        wert = f.text().value_or("");
        break;
      case CELL_ISST:
      case SHORT_ISST: {
        std::uint32_t i = f.u32();
        if (i >= sst.size()) throw Kaputt{};
        wert = sst[i];
        break;
      }
    }
    s.zelle(zeile, spalte, wert);
  }
  return Ergebnis::Gelesen;
}

}  // namespace tabelle
