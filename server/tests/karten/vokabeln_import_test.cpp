#include "karten/vokabeln_import.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "basis/datei.hpp"
#include "karten/tabelle/tabelle.hpp"
#include "kartenhilfe.hpp"
#include "zipbau.hpp"

namespace {

using json = nlohmann::json;
using kartenhilfe::Karten;
using kartenhilfe::gelesen;

const std::filesystem::path FIXTURES = std::filesystem::path(MW_QUELLE) / "server" / "tests" / "fixtures" / "karten";

const char* const NICHT_LESBAR = "Die Tabelle lässt sich nicht lesen.";
const char* const ZU_VIELE = "Das sind mehr als 2000 Zeilen. Bitte die Liste aufteilen.";
const char* const KEINE_WOERTER =
    "In der Tabelle stehen keine Wörter. Erwartet: Spalte A das Wort, Spalte B die Übersetzung.";
const char* const KEIN_FORMAT =
    "Diese Datei kann Quarzmolch nicht lesen. Bitte als Excel (.xlsx, .xls) oder CSV speichern.";

std::string datei(const std::string& name) { return datei::lesen(FIXTURES / name).value_or(""); }

using zipbau::zip_bauen;

std::string ods(const std::string& tabelle) {
  return zip_bauen({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                    {"content.xml",
                     "<?xml version=\"1.0\"?><office:document-content "
                     "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                     "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                     "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
                     "<office:spreadsheet>" +
                         tabelle + "</office:spreadsheet></office:body></office:document-content>"}});
}

std::string zelle(const std::string& t) {
  return "<table:table-cell office:value-type=\"string\"><text:p>" + t + "</text:p></table:table-cell>";
}

const char* const KARTEN =
    "victim|Opfer\nto arrest|verhaften\n12|12.5\nnaïve|naiv, gutgläubig\nsnow|Schnee\n12|zwölf\nthe bear|der "
    "Bär\nlonely|\n";

TEST_F(Karten, TabellenAllerFormate) {
  std::int64_t kind_id = 0;
  for (const char* name :
       {"karten.xls", "karten-js.xls", "karten.xlsx", "karten.ods", "karten.xlsb", "karten-sst.xlsb"}) {
    const std::string bytes = datei(name);
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_EQ(gelesen(bytes), KARTEN) << name;
    kind(++kind_id);
    http::Antwort a = los("POST", "/api/kinder/" + std::to_string(kind_id) + "/vokabeln/datei", bytes,
                          "application/octet-stream");
    EXPECT_EQ(a.status, 200) << name;
    EXPECT_EQ(testhilfe::daten(a), (json{{"ignoriert", 2}, {"neu", 6}, {"zeilen", 8}})) << name;
    json karten = sql("SELECT fremd, deutsch, quelle, hinweis FROM vokabeln WHERE kind_id=? ORDER BY id", {kind_id});
    ASSERT_EQ(karten.size(), 6u) << name;
    EXPECT_EQ(karten[4], (json{{"deutsch", "Schnee"}, {"fremd", "snow"}, {"hinweis", ""}, {"quelle", "manuell"}}));
  }
  // the same file again only finds cards that exist
  EXPECT_EQ(testhilfe::daten(los("POST", "/api/kinder/1/vokabeln/datei", datei("karten.ods"), "")),
            (json{{"ignoriert", 8}, {"neu", 0}, {"zeilen", 8}}));
}

TEST(ZeileTeilen, Trenner) {
  struct Fall {
    std::string zeile;
    std::optional<store::Paar> paar;
  } faelle[] = {
      {"victim = Opfer", store::Paar{"victim ", " Opfer"}},
      {"a;b=c", store::Paar{"a;b", "c"}},
      {"a - b = c", store::Paar{"a - b ", " c"}},
      {"a\tb;c", store::Paar{"a", "b;c"}},
      {"a \u2013 b - c", store::Paar{"a", "b - c"}},
      {"a - b; c", store::Paar{"a", "b; c"}},
      {"a;b;c", store::Paar{"a", "b;c"}},
      {"a-b, c", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(store::zeile_teilen(f.zeile), f.paar) << f.zeile;
}

TEST(TabelleLesen, Textdateien) {
  auto zeilen = [](int n, bool kopf) {
    std::string s = kopf ? "Wort;Bedeutung\n" : "";
    for (int i = 0; i < n; ++i) s += "w" + std::to_string(i) + ";d\n";
    return s;
  };
  struct Fall {
    std::string bytes, erwartet;
  } faelle[] = {
      {"\xEF\xBB\xBF" "Englisch;Deutsch\r\nvictim;Opfer\n", "victim|Opfer\n"},
      {"\nENGLISCH;DEUTSCH\nvictim;Opfer", "victim|Opfer\n"},
      {"a;b\nc;d\nEnglisch;Deutsch\n", "a|b\nc|d\nEnglisch|Deutsch\n"},
      {"\"victim\",\"Opfer\"\n\"a,b\",\"c\"\n", "victim|Opfer\na|b\",\"c\n"},
      {"victim, Opfer\nallein\n  \n\"\"\n", "victim|Opfer\nallein|\n"},
      {"a = b; c\n", "a|b; c\n"},
      {"", std::string("400 ") + KEINE_WOERTER},
      {"Wort;Satz\n\n", std::string("400 ") + KEINE_WOERTER},
      {"M\xFCnchen;Munich\n", std::string("400 ") + KEIN_FORMAT},
      {"\xFF\xFEv\0i\0", std::string("400 ") + KEIN_FORMAT},
      // UTF-16 without its byte order mark: valid UTF-8 full of NULs
      {std::string("d\0o\0g\0;\0H\0u\0n\0d\0\n\0", 18), std::string("400 ") + KEIN_FORMAT},
      {std::string("dog;Hund\ncat\0;Katze\n", 20), std::string("400 ") + KEIN_FORMAT},
      {zeilen(2001, false), std::string("400 ") + ZU_VIELE},
  };
  for (const auto& f : faelle) EXPECT_EQ(gelesen(f.bytes), f.erwartet) << f.bytes.substr(0, 40);
  EXPECT_EQ(store::tabelle_lesen(zeilen(2000, true)).size(), 2000u);
  EXPECT_EQ(store::tabelle_lesen(zeilen(2000, false)).size(), 2000u);
}

TEST(TabelleLesen, OdsZellen) {
  struct Fall {
    std::string tabelle, erwartet;
  } faelle[] = {
      // empty column A, words in B and C, number forms
      {"<table:table><table:table-row><table:table-cell/>" + zelle("dog") + zelle("Hund") +
           "</table:table-row><table:table-row><table:table-cell table:number-columns-repeated=\"16000\"/>"
           "<table:table-cell office:value-type=\"float\" office:value=\"12\"/>"
           "<table:table-cell office:value-type=\"float\" office:value=\"-0.25\"/></table:table-row></table:table>",
       "dog|Hund\n12|-0.25\n"},
      // formatted empty areas with huge repeats, then a far-away pair
      {"<table:table><table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell "
       "table:number-columns-repeated=\"16384\"/></table:table-row><table:table-row>" +
           zelle("Vokabel") + zelle("Deutsch") + "</table:table-row><table:table-row>" + zelle("far") +
           zelle("weit") + "</table:table-row></table:table>",
       "far|weit\n"},
      // a word row repeated a million times is more than may be imported
      {"<table:table><table:table-row table:number-rows-repeated=\"1048576\">"
       "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"16384\"><text:p>x</text:p>"
       "</table:table-cell></table:table-row></table:table>",
       std::string("400 ") + ZU_VIELE},
      // a blank text repeated a million times holds no words
      {"<table:table><table:table-row table:number-rows-repeated=\"1048576\">" + zelle(" ") +
           "</table:table-row></table:table>",
       std::string("400 ") + KEINE_WOERTER},
      {"", "400 Die Datei enthält keine Tabelle."},
      // the text of a cell: paragraphs, spans and blanks; notes and the
      // contents of marks are no part of it
      {"<table:table><table:table-row><table:table-cell office:value-type=\"string\"><office:annotation><text:p>"
       "Notiz</text:p></office:annotation><text:p>a<text:s text:c=\"2\"/>b<text:span>c<text:note><text:p>n"
       "</text:p></text:note></text:span><text:tab>t</text:tab>d</text:p></table:table-cell>" +
           zelle("x") + "</table:table-row></table:table>",
       "a  bc\td|x\n"},
      // rows inside row groups count, rows inside anything else do not, nor
      // does a second table
      {"<table:table><table:table-columns><table:table-row>" + zelle("nein") + zelle("no") +
           "</table:table-row></table:table-columns><table:table-row-group><table:table-header-rows>"
           "<table:table-row>" + zelle("ja") + zelle("yes") + "</table:table-row></table:table-header-rows>"
           "</table:table-row-group></table:table><table:table><table:table-row>" + zelle("zwei") + zelle("two") +
           "</table:table-row></table:table>",
       "ja|yes\n"},
  };
  for (const auto& f : faelle) EXPECT_EQ(gelesen(ods(f.tabelle)), f.erwartet) << f.tabelle.substr(0, 80);
}

// Blanks a cell repeats cost no more than its cell form: a million of them
// around a word leave the word, between two words the stand-in.
TEST(TabelleLesen, OdsLeerzeichenBleibenKlein) {
  std::string million;
  for (int i = 0; i < 1000; ++i) million += "<text:s text:c=\"1000\"/>";
  const std::string ersatz(tabelle::ZELLE_MAX + 1, '#');
  EXPECT_EQ(gelesen(ods("<table:table><table:table-row>" + zelle(million + "dog" + million) +
                        zelle("v" + million + "w") + "</table:table-row></table:table>")),
            "dog|" + ersatz + "\n");
}

// An .ods of more rows than may be imported gets that answer, however many
// elements it has; every other part of a workbook is read as a stream too.
TEST(TabelleLesen, GrosseOdsSindZuVieleZeilen) {
  // 250,000 rows of two cells: 2.5 million tags
  const std::string zeile = "<table:table-row>" + zelle("w") + zelle("d") + "</table:table-row>";
  std::string tabelle = "<table:table>";
  for (int i = 0; i < 250'000; ++i) tabelle += zeile;
  tabelle += "</table:table>";
  const std::string bytes = ods(tabelle);
  ASSERT_LT(bytes.size(), 2u << 20);
  EXPECT_EQ(gelesen(bytes), std::string("400 ") + ZU_VIELE);
}

TEST_F(Karten, FeindlicheTabellen) {
  kind(1);
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
  const std::string mappe = "<workbook><sheets><sheet name=\"A\" r:id=\"rId1\" xmlns:r=\"r\"/></sheets></workbook>";
  std::vector<std::string> boese = {
      // a worksheet that inflates to 80 MiB
      zip_bauen({{"xl/workbook.xml", mappe},
                 {"xl/_rels/workbook.xml.rels", rels},
                 {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>", 80u << 20}}),
  };
  {
    // a small part with millions of elements
    std::string viele = "<worksheet><sheetData>";
    for (int i = 0; i < 2'100'000; ++i) viele += "<c/>";
    boese.push_back(zip_bauen({{"xl/workbook.xml", mappe}, {"xl/_rels/workbook.xml.rels", rels},
                               {"xl/worksheets/sheet1.xml", viele}}));
  }
  {
    // floods of self-closing elements in the parts that name the sheet
    std::string flut;
    for (int i = 0; i < 2'100'000; ++i) flut += "<a/>";
    boese.push_back(zip_bauen({{"xl/workbook.xml", "<workbook><sheets>" + flut + "</sheets></workbook>"},
                               {"xl/_rels/workbook.xml.rels", rels}}));
    boese.push_back(zip_bauen({{"xl/workbook.xml", mappe},
                               {"xl/_rels/workbook.xml.rels", "<Relationships>" + flut + "</Relationships>"}}));
    boese.push_back(zip_bauen({{"_rels/.rels", "<Relationships>" + flut + "</Relationships>"},
                               {"xl/workbook.xml", mappe},
                               {"xl/_rels/workbook.xml.rels", rels}}));
    boese.push_back(ods("<table:table>" + flut + "</table:table>"));
    for (std::size_t i = boese.size() - 4; i < boese.size(); ++i) ASSERT_LT(boese[i].size(), 2u << 20);
  }
  // entities declared in a document type multiply text: no part may have one
  boese.push_back(zip_bauen({{"xl/workbook.xml", mappe},
                             {"xl/_rels/workbook.xml.rels", rels},
                             {"xl/worksheets/sheet1.xml",
                              "<!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
                              "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&b;</t></is></c><c "
                              "t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData></worksheet>"}}));
  // a sheet that is no XML in an intact package
  boese.push_back(zip_bauen({{"xl/workbook.xml", mappe},
                             {"xl/_rels/workbook.xml.rels", rels},
                             {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c>"}}));
  for (const auto& bytes : boese) {
    http::Antwort a = los("POST", "/api/kinder/1/vokabeln/datei", bytes, "application/octet-stream");
    EXPECT_EQ(a.status, 400) << bytes.size();
    EXPECT_EQ(testhilfe::daten(a), (json{{"fehler", NICHT_LESBAR}})) << bytes.size();
  }
  // Bytes that do not open as a workbook go to the text path: packages cut
  // off inside a part, a package whose workbook part is no XML, a compound
  // file cut in half, and text that merely starts like a zip.
  std::vector<std::string> kein_format = {
      zip_bauen({{"xl/workbook.xml", "<workbook><sheets>\x01"}, {"xl/_rels/workbook.xml.rels", rels}})};
  for (auto [name, teil] : {std::pair{"karten.xlsx", "xl/worksheets/sheet1.xml"}, {"karten.ods", "content.xml"},
                            {"karten.xlsb", "xl/worksheets/sheet1.bin"}, {"karten.xls", ""}}) {
    std::string ganz = datei(name);
    kein_format.push_back(ganz.substr(0, *teil ? ganz.find(teil) + 300 : ganz.size() / 2));
  }
  for (const auto& bytes : kein_format) EXPECT_EQ(gelesen(bytes), std::string("400 ") + KEIN_FORMAT) << bytes.size();
  EXPECT_EQ(gelesen("PK\x03\x04victim;Opfer\nto arrest;verhaften\n"),
            "PK\x03\x04victim|Opfer\nto arrest|verhaften\n");
  // one pair and a cell in the far corner of an .xls sheet: rows stay sparse
  EXPECT_EQ(gelesen(datei("weit.xls")), "a|b\nfar|\n");
  {
    // the text result of the formula claims 200 characters in a record of 7 bytes:
    // the parent reads the German message, never the reader's own words
    std::string kaputt = datei("karten.xls");
    ASSERT_EQ(kaputt.substr(3994, 9), std::string("\x07\x02\x07\x00\x04\x00\x00sn", 9));
    kaputt[3998] = static_cast<char>(200);
    http::Antwort a = los("POST", "/api/kinder/1/vokabeln/datei", kaputt, "application/octet-stream");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(testhilfe::daten(a), (json{{"fehler", NICHT_LESBAR}}));
  }
  EXPECT_TRUE(sql("SELECT * FROM vokabeln").empty());

  http::Antwort gross = los("POST", "/api/kinder/1/vokabeln/datei", std::string(3u << 20, 'a'), "text/csv");
  EXPECT_EQ(gross.status, 413);
  EXPECT_EQ(los("POST", "/api/kinder/1/vokabeln/datei", std::string(2u << 20, '\n'), "text/csv").status, 400);
}

TEST_F(Karten, EingefuegteListe) {
  kind(1);
  struct Fall {
    std::string ziel, liste;
    json antwort;
  } faelle[] = {
      {"", "victim = Opfer\n\nto arrest = verhaften", {{"ignoriert", 0}, {"neu", 2}}},
      {"", "victim = Opfer\r\n\nto arrest = verhaften\n", {{"ignoriert", 2}, {"neu", 0}}},
      {"", "a, b", {{"ignoriert", 1}, {"neu", 0}}},
      {"", "vielleicht", {{"ignoriert", 1}, {"neu", 0}}},
      {"?art=rechtschreibung", "vielleicht\n  \u00a0\nEnglisch;Deutsch", {{"ignoriert", 0}, {"neu", 2}}},
      {"", "= nichts\n\"a\" - \"b\"", {{"ignoriert", 1}, {"neu", 1}}},
  };
  for (const auto& f : faelle) {
    http::Antwort a = los("POST", "/api/kinder/1/vokabeln" + f.ziel, json{{"liste", f.liste}}.dump());
    EXPECT_EQ(testhilfe::daten(a), f.antwort) << f.liste;
  }
  EXPECT_EQ(karte("vielleicht", "rechtschreibung")["deutsch"], "");
  EXPECT_EQ(karte("Englisch", "rechtschreibung")["deutsch"], "Deutsch");
  EXPECT_EQ(karte("\"a\"")["deutsch"], "\"b\"");
  // an unknown child: every pair is refused by the schema and counted as ignored
  http::Antwort a = los("POST", "/api/kinder/42/vokabeln/datei", "a;b\nc;d\n", "text/csv");
  EXPECT_EQ(testhilfe::daten(a), (json{{"ignoriert", 2}, {"neu", 0}, {"zeilen", 2}}));
}

TEST_F(Karten, VolleDiskBeendetDenImport) {
  kind(1);
  // Fill the file up to a page limit so that further inserts fail with SQLITE_FULL.
  sql("PRAGMA max_page_count=" + std::to_string(sql("PRAGMA page_count")[0]["page_count"].get<int>()));
  std::string viele;
  for (int i = 0; i < 1500; ++i) viele += "wort" + std::to_string(i) + ";" + std::string(300, 'x') + "\n";
  http::Antwort a = los("POST", "/api/kinder/1/vokabeln/datei", viele, "text/csv");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(testhilfe::daten(a), (json{{"fehler", store::DATENBANK_TEXT}}));
  a = los("POST", "/api/kinder/1/vokabeln", json{{"liste", viele}}.dump());
  EXPECT_EQ(a.status, 500);
}

// A long list is stored in steps with the database free in between: a
// request sent meanwhile sees part of the list, instead of waiting for all
// of it. Every line still counts once.
TEST_F(Karten, LangeListeLaesstAndereAnfragenDazwischen) {
  kind(1);
  constexpr int ZEILEN = 5000;
  std::string liste;
  for (int i = 0; i < ZEILEN; ++i) liste += "word" + std::to_string(i) + " = Wort" + std::to_string(i % 4000) + "\n";
  liste += "word7 = doppelt\nohne Bedeutung\n";
  auto import = std::async(std::launch::async, [&] {
    return los("POST", "/api/kinder/1/vokabeln", json{{"liste", liste}}.dump());
  });
  std::int64_t gesehen = 0;
  while (gesehen == 0) {
    http::Antwort a = los("GET", "/api/kinder/1/vokabeln");
    ASSERT_EQ(a.status, 200);
    gesehen = testhilfe::daten(a)["zahlen"]["gesamt"];
  }
  EXPECT_LT(gesehen, ZEILEN);
  http::Antwort a = import.get();
  EXPECT_EQ(testhilfe::daten(a), (json{{"ignoriert", 2}, {"neu", ZEILEN}}));
  EXPECT_EQ(testhilfe::daten(los("GET", "/api/kinder/1/vokabeln"))["zahlen"]["gesamt"], ZEILEN);
}

TEST(TabelleLesen, ZellformKuerztUeberlangeZellen) {
  const std::string ersatz(tabelle::ZELLE_MAX + 1, '#');
  struct Fall {
    std::string wert, form;
  } faelle[] = {
      {"  a \t", "a"},
      {std::string(tabelle::ZELLE_MAX, 'x'), std::string(tabelle::ZELLE_MAX, 'x')},
      {std::string(tabelle::ZELLE_MAX + 1, 'x'), ersatz},
      // characters are counted, not bytes
      {[] { std::string s; for (std::size_t i = 0; i < tabelle::ZELLE_MAX; ++i) s += "ä"; return s; }(),
       [] { std::string s; for (std::size_t i = 0; i < tabelle::ZELLE_MAX; ++i) s += "ä"; return s; }()},
      // trimmed first: blanks around a word make no long cell
      {std::string(5000, ' ') + "wort" + std::string(5000, ' '), "wort"},
      {ersatz, ersatz},
  };
  for (const auto& f : faelle) EXPECT_EQ(tabelle::zellform(f.wert), f.form) << f.wert.substr(0, 20);
}

TEST(TabelleLesen, PforteLaesstNurZweiHerein) {
  tabelle::Pforte pforte(2);
  std::atomic<int> drinnen = 0, hoechstens = 0, fertig = 0;
  std::vector<std::thread> faeden;
  for (int i = 0; i < 6; ++i)
    faeden.emplace_back([&] {
      tabelle::Pforte::Platz platz(pforte);
      int jetzt = ++drinnen;
      for (int h = hoechstens; jetzt > h && !hoechstens.compare_exchange_weak(h, jetzt);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --drinnen;
      ++fertig;
    });
  for (auto& f : faeden) f.join();
  EXPECT_EQ(hoechstens, 2);
  EXPECT_EQ(fertig, 6);
  EXPECT_EQ(pforte.drinnen(), 0u);
}

TEST(TabelleLesen, ArbeitsmappenWartenAnDerPforte) {
  const std::string mappe = datei("karten.xlsx");
  std::future<std::string> spaeter;
  {
    // both places taken: a workbook waits its turn, a text file does not
    tabelle::Pforte::Platz a(tabelle::lese_pforte()), b(tabelle::lese_pforte());
    spaeter = std::async(std::launch::async, [&] { return gelesen(mappe); });
    EXPECT_EQ(spaeter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(gelesen("victim;Opfer\n"), "victim|Opfer\n");
  }
  EXPECT_EQ(spaeter.get(), KARTEN);
}

TEST_F(Karten, GrosseGeteilteTexteBleibenKlein) {
  // one shared string of 8 MiB in 2,000 cells: each cell costs its stand-in,
  // never a copy of the string, and no card is made of it
  kind(1);
  const std::string bombe = zipbau::bombe_gross(1000, 8);
  ASSERT_LT(bombe.size(), 2u << 20);
  auto paare = store::tabelle_lesen(bombe);
  ASSERT_EQ(paare.size(), 1000u);
  EXPECT_EQ(paare[999], (store::Paar{std::string(tabelle::ZELLE_MAX + 1, '#'), std::string(tabelle::ZELLE_MAX + 1, '#')}));
  http::Antwort a = los("POST", "/api/kinder/1/vokabeln/datei", bombe, "application/octet-stream");
  EXPECT_EQ(testhilfe::daten(a), (json{{"ignoriert", 1000}, {"neu", 0}, {"zeilen", 1000}}));
}

}  // namespace
