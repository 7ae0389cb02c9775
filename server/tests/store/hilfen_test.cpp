/*
 * Exercises the small helpers that the store and the page handling share: comparing answers,
 * handling UTF-8 text, reading and writing settings, making ids and dates, and managing page
 * files. The text checks are tables of inputs and expected results, while the settings run on an
 * in-memory database. The page tests use a real folder through Zustand and follow which folder
 * applies once a demo is parked.
 */
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "store/hilfen.hpp"
#include "testhilfe.hpp"
#include "basis/text.hpp"

namespace {

TEST(Gleich, Vergleichsfaelle) {
  // Case, outer quotes, closing dots and the kind or number of spaces do not count, so a text of
  // dots equals an empty one. ß is not expanded to SS, and a dot followed by a space in front
  // still makes a difference.
  struct Fall {
    const char* a;
    const char* b;
    bool gleich;
  } faelle[] = {
      {" Wien. ", "wien", true},
      {"\"Ja\"", "ja", true},
      {"New  York", "new york", true},
      {". Paris", "Paris", false},
      {"", "...", true},
      {"STRASSE", "strasse", true},
      {"Straße", "STRASSE", false},
      {"ÄPFEL", "äpfel", true},
      {"a\u00a0b", "a b", true},
      {"\u3000Öl\u3000", "öl", true},
      {"\".\"Wien\".\"", "wien", true},
      {"Wien", "Wein", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(gleich(f.a, f.b), f.gleich) << f.a << " / " << f.b;
}

TEST(Text, Hilfen) {
  // Unicode spaces such as the no-break space are trimmed; the zero-width space is not a space in
  // Unicode's sense and stays.
  struct Trim {
    const char* roh;
    const char* erwartet;
  } trims[] = {
      {"  a b  ", "a b"}, {"\u00a0Ä\u3000", "Ä"}, {"\t\n x\r", "x"}, {"   ", ""}, {"\u200b", "\u200b"},
  };
  for (const auto& t : trims) EXPECT_EQ(text::trim(t.roh), t.erwartet) << t.roh;
  // The capital İ becomes two code points, i and a combining dot, so lowering can change the
  // length of a text.
  EXPECT_EQ(text::klein("GRÜẞE İ"), "grüße i̇");
  EXPECT_EQ(text::zeichen("Grüße"), 5u);
  // An invalid byte counts as one character.
  EXPECT_EQ(text::zeichen("a\xFF"), 2u);
  // The cut counts characters, not bytes: Grü is three characters in four bytes.
  EXPECT_EQ(text::anfang("Grüße", 3), "Grü");
  EXPECT_EQ(text::anfang("ab", 5), "ab");
  // A sequence cut off after three of its four bytes gives one replacement character, while the
  // two bytes below give one each, because C0 cannot begin a sequence.
  EXPECT_EQ(text::lossy("a\xF0\x9F\x98"), "a\xEF\xBF\xBD");
  EXPECT_EQ(text::lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(text::ist_utf8("Öl"));
  // These bytes would encode a surrogate, which UTF-8 forbids.
  EXPECT_FALSE(text::ist_utf8("\xED\xA0\x80"));
}

TEST(Einstellungen, LesenUndUeberschreiben) {
  auto v = db::im_speicher();
  EXPECT_EQ(store::einstellung(*v, "pin"), std::nullopt);
  store::einstellung_setzen(*v, "fern_an", "1");
  store::einstellung_setzen(*v, "fern_an", "0");
  EXPECT_EQ(store::einstellung(*v, "fern_an"), "0");
  // Setting a key again replaces its value; one row remains.
  EXPECT_EQ(v->execAndGet("SELECT count(*) FROM einstellungen").getInt(), 1);
}

TEST(Kennungen, UidUndZeiten) {
  std::set<std::string> gesehen;
  for (int i = 0; i < 100; ++i) {
    std::string u = store::uid();
    ASSERT_EQ(u.size(), 36u);
    // In a random UUID, position 14 holds the version 4 and position 19 the variant, one of 8, 9,
    // a or b.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    EXPECT_TRUE(gesehen.insert(u).second);
  }
  std::string t = store::jetzt();
  EXPECT_EQ(t.size(), 19u);
  EXPECT_EQ(t[10], 'T');
  // The fixed day stays in force until it is cleared with nullopt below, so that later tests see
  // the real date.
  heute_festlegen(Datum{std::chrono::year{2026}, std::chrono::March, std::chrono::day{5}});
  EXPECT_EQ(datum_text(heute()), "2026-03-05");
  heute_festlegen(std::nullopt);
  // 2026 is no leap year. The strict reader also wants two digits for the month.
  EXPECT_EQ(datum_streng_lesen("2026-02-29"), std::nullopt);
  EXPECT_EQ(datum_streng_lesen("2024-02-29").has_value(), true);
  EXPECT_EQ(datum_streng_lesen("2024-2-29"), std::nullopt);
}

TEST(Seitendateien, EntfernenMitVorschau) {
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  auto ordner = quellen_ordner(z);
  EXPECT_EQ(ordner, o.pfad() / "quellen");
  std::filesystem::create_directories(ordner);
  auto anlegen = [&](const std::filesystem::path& p) { std::ofstream(p) << "x"; };
  // A preview's name drops just the last extension, so a.b.pdf belongs to a.b-vorschau.jpg.
  for (const char* n : {"abc.jpg", "abc-vorschau.jpg", "a.b.pdf", "a.b-vorschau.jpg", "notiz", "notiz-vorschau.jpg"})
    anlegen(ordner / n);
  dateien_entfernen(z, "abc.jpg");
  dateien_entfernen(z, "a.b.pdf");
  dateien_entfernen(z, "notiz");
  // A missing file is no error.
  dateien_entfernen(z, "fehlt.png");
  EXPECT_TRUE(std::filesystem::is_empty(ordner));

  // Names that are not plain file names never leave the folder.
  anlegen(o.pfad() / "merkwerk-kopie");
  // The last two names would lead from quellen to the file created above; the first three name a
  // folder.
  for (const char* n : {"", ".", "..", "../merkwerk-kopie", "x/../../merkwerk-kopie"}) dateien_entfernen(z, n);
  EXPECT_TRUE(std::filesystem::exists(o.pfad() / "merkwerk-kopie"));
  EXPECT_TRUE(std::filesystem::exists(ordner));

  // Work of a demo uses the demo's own folder, also once a demo runs work
  // of the real file keeps the real one.
  z.geparkt->v = db::im_speicher();
  EXPECT_EQ(quellen_ordner(z), o.pfad() / "quellen");
  // The copy differs by its session number, which is what leads it to the demo folder.
  Zustand demo = z;
  demo.sitzung = 3;
  EXPECT_EQ(quellen_ordner(demo), o.pfad() / "Vorfuehrung" / "quellen");
}

TEST(Seitendateien, Speicherfehler) {
  const std::string platz = "Die Seite ließ sich nicht speichern. Ist auf dem Gerät genug Platz frei?";
  const struct {
    std::errc grund;
    std::string text;
  } faelle[] = {{std::errc::no_space_on_device, platz},
                {std::errc::io_error, platz},
                {std::errc::permission_denied, ORDNER_SCHREIBGESCHUETZT},
                {std::errc::read_only_file_system, ORDNER_SCHREIBGESCHUETZT}};
  for (const auto& f : faelle) {
    // A general write error gets the same text as a full disk; missing rights and a read-only file
    // system share the other.
    store::Fehler fehler = speicherfehler(std::make_error_code(f.grund));
    EXPECT_EQ(fehler.status(), 400);
    EXPECT_EQ(fehler.text(), f.text) << static_cast<int>(f.grund);
  }
}

}  // namespace
