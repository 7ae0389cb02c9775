// The .xls reader on workbooks built record by record: string storages,
// number forms, formula results, the compound file's two layouts, and the
// refusals.
#include <gtest/gtest.h>

#include <random>

#include "kartenhilfe.hpp"
#include "xlsbau.hpp"

namespace {

using namespace xlsbau;
using kartenhilfe::gelesen;

const char* const NICHT_LESBAR = "400 Die Tabelle lässt sich nicht lesen.";
const char* const KEIN_FORMAT =
    "400 Diese Datei kann Quarzmolch nicht lesen. Bitte als Excel (.xlsx, .xls) oder CSV speichern.";

// Shared strings over an SST record and a CONTINUE record: a string with a
// rich-text run, one with an extension whose characters switch from 8 to 16
// bits in the CONTINUE record, then a 16-bit one.
std::string sst() {
  std::string a;
  u32(a, 3);
  u32(a, 3);
  u16(a, 6);
  a += '\x08';
  u16(a, 1);
  a += "victim";
  u32(a, 0);  // the run
  u16(a, 5);
  a += '\x04';
  u32(a, 6);
  a += "Op";
  std::string b = "\x01";
  for (char c : std::string("fer")) b += std::string{c, '\0'};
  b += std::string(6, '\x7F');  // the extension
  b += text("B\xE4r", true);
  return satz(0x00FC, a) + satz(0x003C, b);
}

std::string rk(std::uint32_t wert) {
  std::string d;
  u32(d, wert);
  return d;
}

std::string formel(std::uint16_t z, std::uint16_t s, const std::string& ergebnis) {
  return zelle(0x0006, z, s, ergebnis + std::string(8, '\0'));
}
std::string zahl_ergebnis(double x) {
  std::string d;
  f64(d, x);
  return d;
}

std::string blatt() {
  std::string mulrk;
  u16(mulrk, 0x0F);
  u32(mulrk, (12u << 2) | 2);  // 12
  u16(mulrk, 0x0F);
  u32(mulrk, (1250u << 2) | 3);  // 1250 / 100
  u16(mulrk, 1);
  std::string boolerr_wahr = std::string("\x01\x00", 2), boolerr_fehler = std::string("\x07\x01", 2);
  return labelsst(0, 0, 0) + labelsst(0, 1, 1) + label(1, 0, "the bear") + labelsst(1, 1, 2) +
         satz(0x00BD, std::string("\x02\x00\x00\x00", 4) + mulrk) +
         zelle(0x027E, 3, 0, rk(static_cast<std::uint32_t>(-7 * 4) | 2)) + zahl(3, 1, 0.25) +
         formel(4, 0, std::string("\0\0\0\0\0\0\xFF\xFF", 8)) + satz(0x0207, text("snow")) +
         zelle(0x0205, 4, 1, boolerr_wahr) + formel(5, 1, zahl_ergebnis(3)) + zelle(0x0205, 5, 2, boolerr_fehler) +
         // a chart inside the sheet brings its own records
         bof(0x0020) + label(6, 0, "chart") + eof() +
         label(7, 0, "na\xEFve", true) + label(7, 1, "gutgl\xE4ubig");
}

const char* const ERWARTET =
    "victim|Opfer\nthe bear|Bär\n12|12.5\n-7|0.25\nsnow|true\n3|#DIV/0!\nnaïve|gutgläubig\n";

TEST(TabelleXls, ZellenAllerArtenInBeidenAblagen) {
  const std::string klein = mappe(sst(), blatt());
  ASSERT_LT(klein.size(), 4096u);
  EXPECT_EQ(gelesen(verbund(klein)), ERWARTET);
  // the same workbook over the mini stream's cut-off, in ordinary sectors
  std::string fuell;
  for (int i = 0; i < 300; ++i) fuell += satz(0x00E0, std::string(20, '\0'));
  const std::string gross = mappe(fuell + sst(), blatt());
  ASSERT_GE(gross.size(), 4096u);
  EXPECT_EQ(gelesen(verbund(gross)), ERWARTET);
}

TEST(TabelleXls, Ablehnungen) {
  const std::string paar = label(0, 0, "dog") + label(0, 1, "Hund");
  std::string viele;
  for (int i = 0; i < 2100; ++i) viele += label(static_cast<std::uint16_t>(i), 0, "w" + std::to_string(i));
  std::string verschluesselt = mappe(satz(0x002F, std::string(54, '\0')), paar);
  std::string biff5 = verbund(bof(0x0005, 0x0500) + eof());
  std::string ohne_ende = mappe("", paar);
  ohne_ende.resize(ohne_ende.size() - 4);
  struct Fall {
    const char* was;
    std::string bytes, erwartet;
  } faelle[] = {
      {"second sheet is a chart", verbund(mappe("", paar, {0, 2})), "dog|Hund\n"},
      {"no sheets", verbund(bof(0x0005) + eof()), "400 Die Datei enthält keine Tabelle."},
      {"first sheet is a chart", verbund(mappe("", paar, {2, 0})), NICHT_LESBAR},
      {"string index past the table", verbund(mappe(sst(), labelsst(0, 0, 3))), NICHT_LESBAR},
      {"sheet without its end", verbund(ohne_ende), NICHT_LESBAR},
      {"more rows than may be imported", verbund(mappe("", viele)),
       "400 Das sind mehr als 2000 Zeilen. Bitte die Liste aufteilen."},
      // no workbook this reader opens: the bytes then go to the text path
      {"encrypted", verbund(verschluesselt), KEIN_FORMAT},
      {"BIFF5", biff5, KEIN_FORMAT},
      {"globals without their end", verbund(bof(0x0005)), KEIN_FORMAT},
  };
  for (const auto& f : faelle) EXPECT_EQ(gelesen(f.bytes), f.erwartet) << f.was;
}

// Damaged copies of a workbook end in an answer, never in a crash; the
// script scripts/fuzz-xls.sh runs many more of them under the sanitizers.
TEST(TabelleXls, VeraenderteDateienEndenMitAntwort) {
  const std::string gut = verbund(mappe(sst(), blatt()));
  std::mt19937 zufall(22);
  for (int i = 0; i < 2000; ++i) {
    std::string b = gut;
    const int aenderungen = 1 + static_cast<int>(zufall() % 8);
    for (int k = 0; k < aenderungen; ++k) b[zufall() % b.size()] = static_cast<char>(zufall());
    if (zufall() % 4 == 0) b.resize(zufall() % b.size());
    EXPECT_NO_THROW({
      try {
        store::tabelle_lesen(b);
      } catch (const store::Fehler&) {
      }
    });
  }
}

}  // namespace
