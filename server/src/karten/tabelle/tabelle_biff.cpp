// The compound file around an .xls: sectors, their chains, the directory
// and the mini stream that holds streams under the cut-off size (small
// workbooks live there). Every offset and chain is checked against the
// bytes; a loop in a chain ends when it would outgrow them.
#include <cstring>

#include "karten/tabelle/tabelle.hpp"

namespace tabelle {

namespace {

constexpr std::uint32_t KETTE_ENDE = 0xFFFFFFFE;

std::uint16_t u16(std::string_view d, std::size_t p) {
  if (p + 2 > d.size()) throw Kaputt{};
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[p]) | (static_cast<unsigned char>(d[p + 1]) << 8));
}
std::uint32_t u32(std::string_view d, std::size_t p) {
  return u16(d, p) | (static_cast<std::uint32_t>(u16(d, p + 2)) << 16);
}

// Directory names compare without regard to case.
std::uint16_t gross(std::uint16_t c) { return c >= 'a' && c <= 'z' ? static_cast<std::uint16_t>(c - 32) : c; }

// The compound file: sectors, the sector chains and the directory.
class Verbund {
 public:
  explicit Verbund(std::string_view d) : d_(d) {
    const unsigned shift = u16(d, 0x1E), mini_shift = u16(d, 0x20);
    if (shift != 9 && shift != 12) throw Kaputt{};
    if (mini_shift != 6) throw Kaputt{};
    groesse_ = std::size_t{1} << shift;
    sektoren_ = d.size() > groesse_ ? (d.size() - groesse_) / groesse_ : 0;
    // FAT sectors: 109 in the header, the rest in the DIFAT chain.
    std::vector<std::uint32_t> fat_sektoren;
    const std::uint32_t fat_zahl = u32(d, 0x2C);
    for (std::size_t i = 0; i < 109 && fat_sektoren.size() < fat_zahl; ++i) fat_sektoren.push_back(u32(d, 0x4C + 4 * i));
    std::uint32_t difat = u32(d, 0x44);
    for (std::size_t runde = 0; fat_sektoren.size() < fat_zahl && difat < sektoren_; ++runde) {
      if (runde > sektoren_) throw Kaputt{};
      const std::size_t basis = sektor(difat);
      for (std::size_t i = 0; i + 1 < groesse_ / 4 && fat_sektoren.size() < fat_zahl; ++i)
        fat_sektoren.push_back(u32(d, basis + 4 * i));
      difat = u32(d, basis + groesse_ - 4);
    }
    if (fat_sektoren.size() < fat_zahl || fat_zahl > sektoren_ + 1) throw Kaputt{};
    for (std::uint32_t s : fat_sektoren) {
      const std::size_t basis = sektor(s);
      for (std::size_t i = 0; i < groesse_ / 4; ++i) fat_.push_back(u32(d, basis + 4 * i));
    }
    verzeichnis_ = kette(u32(d, 0x30), fat_, [&](std::uint32_t s) { return d_.substr(sektor(s), groesse_); });
    mini_grenze_ = u32(d, 0x38);
    minifat_roh_ = kette(u32(d, 0x3C), fat_, [&](std::uint32_t s) { return d_.substr(sektor(s), groesse_); });
    for (std::size_t i = 0; i + 4 <= minifat_roh_.size(); i += 4) minifat_.push_back(u32(minifat_roh_, i));
    if (verzeichnis_.size() < 128) throw Kaputt{};
    ministrom_ = kette(u32(verzeichnis_, 0x74), fat_,
                       [&](std::uint32_t s) { return d_.substr(sektor(s), groesse_); });
  }

  // A stream of the root storage by name (ASCII), or nothing.
  std::optional<std::string> strom(std::string_view name) const {
    for (std::size_t e = 0; e + 128 <= verzeichnis_.size(); e += 128) {
      const std::uint16_t laenge = u16(verzeichnis_, e + 0x40);
      if (verzeichnis_[e + 0x42] != 2 || laenge != 2 * (name.size() + 1)) continue;
      bool gleich = true;
      for (std::size_t i = 0; i < name.size() && gleich; ++i)
        gleich = gross(u16(verzeichnis_, e + 2 * i)) == gross(static_cast<unsigned char>(name[i]));
      if (!gleich) continue;
      const std::uint32_t start = u32(verzeichnis_, e + 0x74), groesse = u32(verzeichnis_, e + 0x78);
      std::string inhalt =
          groesse < mini_grenze_
              ? kette(start, minifat_, [&](std::uint32_t s) {
                  if (std::size_t{s} * 64 + 64 > ministrom_.size()) throw Kaputt{};
                  return std::string_view(ministrom_).substr(std::size_t{s} * 64, 64);
                })
              : kette(start, fat_, [&](std::uint32_t s) { return d_.substr(sektor(s), groesse_); });
      if (inhalt.size() < groesse) throw Kaputt{};
      inhalt.resize(groesse);
      return inhalt;
    }
    return std::nullopt;
  }

 private:
  std::size_t sektor(std::uint32_t s) const {
    if (s >= sektoren_) throw Kaputt{};
    return (std::size_t{s} + 1) * groesse_;
  }
  template <class F>
  std::string kette(std::uint32_t start, const std::vector<std::uint32_t>& tabelle, F teil) const {
    std::string aus;
    for (std::uint32_t s = start; s != KETTE_ENDE;) {
      if (s >= tabelle.size() || aus.size() > d_.size()) throw Kaputt{};  // also ends a loop in the chain
      aus.append(teil(s));
      s = tabelle[s];
    }
    return aus;
  }

  std::string_view d_;
  std::size_t groesse_ = 512, sektoren_ = 0;
  std::uint32_t mini_grenze_ = 4096;
  std::vector<std::uint32_t> fat_, minifat_;
  std::string verzeichnis_, minifat_roh_, ministrom_;
};

}  // namespace

std::optional<std::string> workbook_strom(std::string_view bytes) {
  Verbund v(bytes);
  auto strom = v.strom("Workbook");
  if (!strom) strom = v.strom("Book");
  return strom;
}

}  // namespace tabelle
