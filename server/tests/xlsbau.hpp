/*
 * Uses std::string as a plain byte buffer throughout: the small writers append little-endian
 * numbers, satz puts a type and length in front of a body, and the cell helpers build on it. A
 * caller joins cell records into a sheet body, gives that to mappe for the workbook stream, and
 * passes the result to verbund for the finished file. Stream offsets are computed from record
 * sizes before the records exist, so a changed layout needs its size sums changed too.
 */
#pragma once
// Builds small .xls files in memory for the reader's tests and its fuzzing:
// BIFF8 records, a workbook stream of a globals part and one sheet, and the
// compound file around it (the stream in the mini stream when it is under
// 4096 bytes, as small workbooks are written).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xlsbau {

inline void u16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void u32(std::string& s, std::uint32_t v) {
  u16(s, v & 0xFFFF);
  u16(s, v >> 16);
}
inline void f64(std::string& s, double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, 8);
  u32(s, static_cast<std::uint32_t>(b));
  u32(s, static_cast<std::uint32_t>(b >> 32));
}

inline std::string satz(std::uint16_t typ, const std::string& daten) {
  std::string s;
  u16(s, typ);
  // The length field keeps just the low 16 bits and nothing is split here, so daten has to stay at
  // or below 65535 bytes.
  u16(s, static_cast<std::uint32_t>(daten.size()));
  return s + daten;
}

// An XLUnicodeString with 8-bit characters (Latin-1) or UTF-16 ones.
inline std::string text(const std::string& latin1, bool breit = false) {
  std::string s;
  // Counts characters, not bytes: "AB" with breit gives 02 00 01 41 00 42 00.
  u16(s, static_cast<std::uint32_t>(latin1.size()));
  s += static_cast<char>(breit ? 1 : 0);
  for (unsigned char c : latin1) {
    s += static_cast<char>(c);
    if (breit) s += '\0';
  }
  return s;
}

inline std::string bof(std::uint16_t art, std::uint16_t version = 0x0600) {
  std::string d;
  u16(d, version);
  u16(d, art);
  u16(d, 0x0DBB);
  u16(d, 0x07CC);
  u32(d, 0);
  u32(d, 0x0006);
  return satz(0x0809, d);
}
inline std::string eof() { return satz(0x000A, ""); }

inline std::string zelle(std::uint16_t typ, std::uint16_t zeile, std::uint16_t spalte, const std::string& rest) {
  std::string d;
  u16(d, zeile);
  u16(d, spalte);
  u16(d, 0x0F);
  return satz(typ, d + rest);
}
inline std::string label(std::uint16_t z, std::uint16_t s, const std::string& t, bool breit = false) {
  return zelle(0x0204, z, s, text(t, breit));
}
inline std::string labelsst(std::uint16_t z, std::uint16_t s, std::uint32_t i) {
  std::string d;
  u32(d, i);
  return zelle(0x00FD, z, s, d);
}
inline std::string zahl(std::uint16_t z, std::uint16_t s, double x) {
  std::string d;
  f64(d, x);
  return zelle(0x0203, z, s, d);
}

// A workbook stream: globals (extra records, then one BOUNDSHEET per sheet
// kind in `arten`, all pointing at the one sheet) and the sheet's records
// between its BOF and EOF.
inline std::string mappe(const std::string& globals, const std::string& blatt,
                         const std::vector<std::uint8_t>& arten = {0}) {
  std::string kopf = bof(0x0005) + globals;
  // Each BOUNDSHEET takes 4 header and 9 body bytes; the total is needed before the loop because
  // every offset points past all of them.
  const std::size_t laenge = arten.size() * (4 + 9);
  std::string blaetter;
  for (std::uint8_t art : arten) {
    std::string d;
    // The last 4 bytes are the globals' EOF record. With empty globals and one sheet this is 20 +
    // 13 + 4 = 37, where the sheet's BOF starts.
    u32(d, static_cast<std::uint32_t>(kopf.size() + laenge + 4));
    d += '\0';
    d += static_cast<char>(art);
    d += '\x01';  // name: one 8-bit character
    d += '\0';
    d += 'A';
    blaetter += satz(0x0085, d);
  }
  return kopf + blaetter + eof() + bof(0x0010) + blatt + eof();
}

// The compound file with `strom` as its Workbook stream.
inline std::string verbund(const std::string& strom) {
  constexpr std::uint32_t ENDE = 0xFFFFFFFE, FREI = 0xFFFFFFFF, FAT = 0xFFFFFFFD;
  // Has to agree with the 4096 written to the header below, by which a reader decides between mini
  // FAT and FAT.
  const bool mini = strom.size() < 4096;
  std::vector<std::string> sektoren;
  std::vector<std::uint32_t> fat;
  // Appends daten as zero-padded 512-byte sectors and returns the first one's number. sektoren and
  // fat grow together, so an index means the same sector in both: 1000 bytes put first give fat
  // {1, ENDE}.
  auto kette = [&](const std::string& daten) -> std::uint32_t {
    if (daten.empty()) return ENDE;
    const auto start = static_cast<std::uint32_t>(sektoren.size());
    for (std::size_t p = 0; p < daten.size(); p += 512) {
      std::string s = daten.substr(p, 512);
      s.resize(512, '\0');
      sektoren.push_back(s);
      fat.push_back(p + 512 < daten.size() ? static_cast<std::uint32_t>(sektoren.size()) : ENDE);
    }
    return start;
  };
  std::uint32_t strom_start = 0, ministrom_start = ENDE, minifat_start = ENDE, minifat_zahl = 0;
  std::string ministrom;
  if (mini) {
    ministrom = strom;
    // Rounds up to whole 64-byte mini sectors, so 100 bytes become 128; the Workbook entry still
    // records the unpadded size.
    ministrom.resize((strom.size() + 63) / 64 * 64, '\0');
    std::string minifat;
    const std::size_t n = ministrom.size() / 64;
    for (std::size_t i = 0; i < n; ++i) u32(minifat, i + 1 < n ? static_cast<std::uint32_t>(i + 1) : ENDE);
    while (minifat.size() % 512) u32(minifat, FREI);
    ministrom_start = kette(ministrom);
    minifat_start = kette(minifat);
    minifat_zahl = static_cast<std::uint32_t>(minifat.size() / 512);
  } else {
    strom_start = kette(strom);
  }
  std::string verzeichnis;
  // Appends one 128-byte directory entry. The name field holds 64 bytes including the terminator,
  // so a name may have at most 31 characters.
  auto eintrag = [&](const std::string& name, std::uint8_t typ, std::uint32_t kind, std::uint32_t start,
                     std::uint32_t groesse) {
    std::string e;
    for (char c : name) u16(e, static_cast<unsigned char>(c));
    u16(e, 0);
    e.resize(64, '\0');
    u16(e, static_cast<std::uint32_t>(2 * (name.size() + 1)));
    e += static_cast<char>(typ);
    e += '\x01';
    u32(e, FREI);
    u32(e, FREI);
    u32(e, kind);
    e.resize(0x74, '\0');
    u32(e, start);
    u32(e, groesse);
    u32(e, 0);
    verzeichnis += e;
  };
  eintrag("Root Entry", 5, 1, ministrom_start, static_cast<std::uint32_t>(ministrom.size()));
  eintrag("Workbook", 2, FREI, mini ? 0 : strom_start, static_cast<std::uint32_t>(strom.size()));
  const std::uint32_t verzeichnis_start = kette(verzeichnis);
  // the FAT sectors come last and cover themselves
  std::uint32_t fat_zahl = 1;
  while ((sektoren.size() + fat_zahl) > fat_zahl * 128u) ++fat_zahl;
  // 127 sectors plus one FAT sector just fill its 128 entries; with 128 sectors the loop above
  // goes to two.
  const auto fat_start = static_cast<std::uint32_t>(sektoren.size());
  for (std::uint32_t i = 0; i < fat_zahl; ++i) fat.push_back(FAT);
  std::string fat_bytes;
  for (std::uint32_t e : fat) u32(fat_bytes, e);
  while (fat_bytes.size() < fat_zahl * 512u) u32(fat_bytes, FREI);
  for (std::uint32_t i = 0; i < fat_zahl; ++i) sektoren.push_back(fat_bytes.substr(i * 512u, 512));

  std::string kopf("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  kopf.resize(0x18, '\0');
  u16(kopf, 0x3E);
  u16(kopf, 3);
  u16(kopf, 0xFFFE);
  // Sector sizes as powers of two, 512 and 64, matching the splitting above.
  u16(kopf, 9);
  u16(kopf, 6);
  kopf.resize(0x2C, '\0');
  u32(kopf, fat_zahl);
  u32(kopf, verzeichnis_start);
  u32(kopf, 0);
  u32(kopf, 4096);
  u32(kopf, minifat_start);
  u32(kopf, minifat_zahl);
  u32(kopf, ENDE);
  u32(kopf, 0);
  // The header lists at most 109 FAT sectors, so the file has to fit in 109 * 128 = 13952 sectors.
  for (std::uint32_t i = 0; i < 109; ++i) u32(kopf, i < fat_zahl ? fat_start + i : FREI);
  // The header is exactly 512 bytes here, which puts sector 0 at offset 512.
  for (const auto& s : sektoren) kopf += s;
  return kopf;
}

}  // namespace xlsbau
