// .xls (BIFF8), read from memory: the workbook globals give the sheet list
// and the shared strings, then the first sheet's cell records give the
// cells. Every field is read against its record's size; strings that run on
// into CONTINUE records are followed there.
#include <cstring>

#include "karten/tabelle/tabelle.hpp"
#include "basis/text.hpp"

namespace tabelle {

namespace {

enum : std::uint16_t {
  FORMULA = 0x0006,
  EOF_ = 0x000A,
  FILEPASS = 0x002F,
  CONTINUE = 0x003C,
  BOUNDSHEET = 0x0085,
  MULRK = 0x00BD,
  SST = 0x00FC,
  LABELSST = 0x00FD,
  RSTRING = 0x00D6,
  NUMBER = 0x0203,
  LABEL = 0x0204,
  BOOLERR = 0x0205,
  STRING = 0x0207,
  RK = 0x027E,
  BOF = 0x0809,
};

constexpr std::uint16_t BIFF8 = 0x0600;
constexpr std::uint16_t GLOBALS = 0x0005;

struct Satz {
  std::uint16_t typ = 0;
  std::string_view daten;
};

std::uint16_t u16(std::string_view d, std::size_t p) {
  if (p > d.size() || d.size() - p < 2) throw Kaputt{};
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[p]) | (static_cast<unsigned char>(d[p + 1]) << 8));
}
std::uint32_t u32(std::string_view d, std::size_t p) {
  return u16(d, p) | (static_cast<std::uint32_t>(u16(d, p + 2)) << 16);
}
double f64(std::string_view d, std::size_t p) {
  const std::uint64_t bits = u32(d, p) | (static_cast<std::uint64_t>(u32(d, p + 4)) << 32);
  double x;
  std::memcpy(&x, &bits, 8);
  return x;
}

// The records of the workbook stream from a position on.
class Saetze {
 public:
  Saetze(std::string_view strom, std::size_t ab) : d_(strom), p_(ab) {}
  // False at the end of the stream; a record cut short throws.
  bool naechster(Satz& s) {
    if (p_ >= d_.size()) return false;
    const std::uint16_t typ = u16(d_, p_), laenge = u16(d_, p_ + 2);
    if (d_.size() - p_ - 4 < laenge) throw Kaputt{};
    s = {typ, d_.substr(p_ + 4, laenge)};
    p_ += 4 + std::size_t{laenge};
    return true;
  }
  // The record that follows, without moving on; nothing at the end.
  std::optional<std::uint16_t> folgt() const {
    if (p_ + 4 > d_.size()) return std::nullopt;
    return u16(d_, p_);
  }

 private:
  std::string_view d_;
  std::size_t p_;
};

// A record with its CONTINUE records, read as one sequence of bytes. A
// string's characters that run on into the next piece start there with a
// new option byte telling whether they are 8 or 16 bits wide.
class Folge {
 public:
  void anhaengen(std::string_view teil) { teile_.push_back(teil); }

  bool am_ende() {
    weiter();
    return i_ >= teile_.size();
  }
  std::uint8_t u8() {
    weiter();
    if (i_ >= teile_.size()) throw Kaputt{};
    return static_cast<std::uint8_t>(teile_[i_][p_++]);
  }
  std::uint16_t u16() {
    const std::uint16_t a = u8();
    return static_cast<std::uint16_t>(a | (u8() << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t a = u16();
    return a | (static_cast<std::uint32_t>(u16()) << 16);
  }
  void ueberspringen(std::uint64_t n) {
    while (n > 0) {
      weiter();
      if (i_ >= teile_.size()) throw Kaputt{};
      const std::size_t schritt = static_cast<std::size_t>(std::min<std::uint64_t>(n, teile_[i_].size() - p_));
      p_ += schritt;
      n -= schritt;
    }
  }
  // XLUnicodeString and its rich and extended form: character count,
  // option byte, run and extension sizes, the characters, then runs and
  // extension, which only the layout needs.
  std::string text(bool reich_erlaubt) {
    const std::uint16_t zeichen = u16();
    const std::uint8_t optionen = u8();
    std::uint16_t laeufe = 0;
    std::uint32_t erweiterung = 0;
    if (reich_erlaubt && (optionen & 0x08)) laeufe = u16();
    if (reich_erlaubt && (optionen & 0x04)) erweiterung = u32();
    bool breit = optionen & 0x01;
    Utf16 u;
    for (std::uint16_t n = 0; n < zeichen; ++n) {
      if (p_ == teile_[i_].size()) {
        // the characters go on in the next piece, after a new option byte
        ++i_;
        p_ = 0;
        if (i_ >= teile_.size() || teile_[i_].empty()) throw Kaputt{};
        breit = static_cast<std::uint8_t>(teile_[i_][p_++]) & 0x01;
      }
      u.einheit(breit ? u16() : u8());
    }
    ueberspringen(4ULL * laeufe + erweiterung);
    return u.fertig();
  }

 private:
  // UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
  struct Utf16 {
    std::string aus;
    std::uint32_t hoch = 0;
    void einheit(std::uint32_t c) {
      if (hoch) {
        if (c >= 0xDC00 && c <= 0xDFFF) {
          text::anhaengen(aus, 0x10000 + ((hoch - 0xD800) << 10) + (c - 0xDC00));
          hoch = 0;
          return;
        }
        text::anhaengen(aus, 0xFFFD);
        hoch = 0;
      }
      if (c >= 0xD800 && c <= 0xDBFF) hoch = c;
      else text::anhaengen(aus, c);
    }
    std::string fertig() {
      if (hoch) text::anhaengen(aus, 0xFFFD);
      hoch = 0;
      return std::move(aus);
    }
  };
  // Moves past the end of a piece to the start of the next one.
  void weiter() {
    while (i_ < teile_.size() && p_ >= teile_[i_].size()) {
      ++i_;
      p_ = 0;
    }
  }

  std::vector<std::string_view> teile_;
  std::size_t i_ = 0, p_ = 0;
};

// A record and the CONTINUE records right after it.
Folge mit_fortsetzung(const Satz& erster, Saetze& saetze) {
  Folge f;
  f.anhaengen(erster.daten);
  Satz s;
  while (saetze.folgt() == CONTINUE && saetze.naechster(s)) f.anhaengen(s.daten);
  return f;
}

struct Blatt {
  std::uint32_t beginn;
  std::uint8_t art;  // 0 worksheet, 1 macro sheet, 2 chart, 6 module
};

struct Globals {
  std::vector<Blatt> blaetter;
  std::optional<Folge> sst;
};

// The globals substream up to its EOF: the sheets in workbook order and
// where the shared strings are. Throws KeineMappe when it does not parse.
Globals globals_lesen(std::string_view strom) {
  return beim_oeffnen([&] {
    Globals g;
    Saetze saetze(strom, 0);
    Satz s;
    if (!saetze.naechster(s) || s.typ != BOF || u16(s.daten, 0) != BIFF8 || u16(s.daten, 2) != GLOBALS)
      throw Kaputt{};
    while (true) {
      if (!saetze.naechster(s)) throw Kaputt{};  // no end of the globals
      if (s.typ == EOF_) break;
      switch (s.typ) {
        case FILEPASS:
          throw Kaputt{};  // encrypted: nothing of it can be read
        case BOUNDSHEET:
          g.blaetter.push_back({u32(s.daten, 0), static_cast<std::uint8_t>(u16(s.daten, 4) >> 8)});
          break;
        case SST:
          if (!g.sst) g.sst = mit_fortsetzung(s, saetze);
          break;
        default:
          break;
      }
    }
    return g;
  });
}

// The shared strings: total count, count of unique strings, the strings.
Texte sst_lesen(std::optional<Folge> f) {
  Texte sst;
  if (!f) return sst;
  f->u32();
  const std::uint32_t zahl = f->u32();
  for (std::uint32_t i = 0; i < zahl && !f->am_ende(); ++i) sst.anhaengen(f->text(true));
  return sst;
}

// The cells of the sheet whose BOF record starts at `beginn`.
void blatt_lesen(std::string_view strom, std::uint32_t beginn, const Texte& sst, Sammler& s) {
  Saetze saetze(strom, beginn);
  Satz satz;
  if (!saetze.naechster(satz) || satz.typ != BOF || u16(satz.daten, 0) != BIFF8) throw Kaputt{};
  // A formula with a text result: the text follows in a STRING record.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> formel_text;
  int tiefe = 1;  // charts embedded in the sheet bring their own BOF ... EOF
  while (tiefe > 0 && !s.voll()) {
    if (!saetze.naechster(satz)) throw Kaputt{};  // the sheet has no end
    if (satz.typ == BOF) ++tiefe;
    if (satz.typ == EOF_) --tiefe;
    if (tiefe != 1) continue;
    const std::string_view d = satz.daten;
    switch (satz.typ) {
      case LABELSST: {
        const std::uint32_t i = u32(d, 6);
        if (i >= sst.size()) throw Kaputt{};
        s.zelle(u16(d, 0), u16(d, 2), sst[i]);
        break;
      }
      case LABEL:
      case RSTRING: {
        if (d.size() < 6) throw Kaputt{};
        Folge f;
        f.anhaengen(d.substr(6));
        s.zelle(u16(d, 0), u16(d, 2), f.text(false));
        break;
      }
      case NUMBER:
        s.zelle(u16(d, 0), u16(d, 2), zahl_text(f64(d, 6)));
        break;
      case RK:
        s.zelle(u16(d, 0), u16(d, 2), zahl_text(rk_wert(u32(d, 6))));
        break;
      case MULRK: {
        // row, first column, then style and value per cell, last column
        const std::uint16_t zeile = u16(d, 0), erste = u16(d, 2);
        if (d.size() < 6) throw Kaputt{};
        const std::size_t zellen = (d.size() - 6) / 6;
        for (std::size_t i = 0; i < zellen; ++i)
          s.zelle(zeile, std::int64_t{erste} + static_cast<std::int64_t>(i), zahl_text(rk_wert(u32(d, 4 + 6 * i + 2))));
        break;
      }
      case BOOLERR: {
        const std::uint16_t wert = u16(d, 6);
        const std::uint8_t zahl = wert & 0xFF;
        s.zelle(u16(d, 0), u16(d, 2), (wert >> 8) ? fehler_text(zahl) : zahl ? "true" : "false");
        break;
      }
      case FORMULA: {
        // the cached result: a number, or a marker 0xFFFF in its last two bytes
        const std::uint16_t zeile = u16(d, 0), spalte = u16(d, 2);
        if (u16(d, 12) != 0xFFFF) {
          s.zelle(zeile, spalte, zahl_text(f64(d, 6)));
          break;
        }
        switch (static_cast<std::uint8_t>(d[6])) {
          case 0: formel_text = std::pair{zeile, spalte}; break;
          case 1: s.zelle(zeile, spalte, d[8] ? "true" : "false"); break;
          case 2: s.zelle(zeile, spalte, fehler_text(static_cast<std::uint8_t>(d[8]))); break;
          default: break;  // the empty text
        }
        break;
      }
      case STRING:
        if (formel_text) {
          Folge f = mit_fortsetzung(satz, saetze);
          s.zelle(formel_text->first, formel_text->second, f.text(false));
          formel_text.reset();
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

Ergebnis xls_lesen(std::string_view bytes, Sammler& s) {
  const std::optional<std::string> strom = beim_oeffnen([&] { return workbook_strom(bytes); });
  if (!strom) return Ergebnis::NichtErkannt;  // some other compound document
  Globals g = globals_lesen(*strom);
  if (g.blaetter.empty()) return Ergebnis::KeineTabelle;
  const Blatt& erstes = g.blaetter.front();
  if (erstes.art != 0 && erstes.art != 1) throw Kaputt{};  // a chart or module has no cells
  blatt_lesen(*strom, erstes.beginn, sst_lesen(std::move(g.sst)), s);
  return Ergebnis::Gelesen;
}

}  // namespace tabelle
