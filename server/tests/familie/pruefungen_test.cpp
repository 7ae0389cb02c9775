/*
 * Checks how a typed exam date is read, which subjects get a Schularbeit, and how exams are
 * created, changed, listed and deleted over HTTP. The date and name rules are tested directly on
 * the store functions, the rest through the API, with SQL used to see what was really stored. A
 * date without a year depends on the current day, so the direct calls pass a fixed day along and
 * the fixture sets the same day for the API calls.
 */
#include "familie/pruefungen.hpp"

#include "familie.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono;

// The expected years below hang on this day. A date without a year may lie up to 60 days back:
// 14.10. is 17 + 30 + 13 = 60 days ago and stays in 2026, while 13.10. is 61 days ago and moves to
// 2027.
constexpr Datum HEUTE{year{2026}, month{12}, day{13}};

// The two orders treat a short year differently. Day first, 2000 is added to a small number, so 99
// gives 2099, -5 gives 1995 and -3000 lands at -1000, which is refused. Year first, the number is
// taken as it stands, so 24-3-5 is the year 24.
TEST(DatumLesen, AlleFormenUndAblehnungen) {
  struct Fall {
    const char* text;
    const char* erwartet;  // nullptr: not a date
    // Rows that name no day use HEUTE. The 29.2. rows bring their own because the result turns on
    // leap years: from 1 June 2028 the date is more than 60 days back, so 2029 would be needed,
    // which has no such day.
    Datum heute = HEUTE;
  } faelle[] = {
      {"15.3.", "2027-03-15"},
      {"1.11.", "2026-11-01"},
      {"14.10.", "2026-10-14"},  // 60 days back
      {"13.10.", "2027-10-13"},  // 61 days back
      {"13.12.", "2026-12-13"},
      {"31.12", "2026-12-31"},
      {"+15.+3.", "2027-03-15"},
      {"15.3..", "2027-03-15"},
      {"15.3.24", "2024-03-15"},
      {"15/3/2024", "2024-03-15"},
      {" 15/3/2024\u00a0", "2024-03-15"},
      {"1.1.2024.7", "2024-01-01"},
      {"29.2.2024", "2024-02-29"},
      {"1.1.0", "2000-01-01"},
      {"31.12.99", "2099-12-31"},
      {"1.1.-5", "1995-01-01"},
      {"1.1.+2030", "2030-01-01"},
      {"2024-3-5", "2024-03-05"},
      {"2024-03-05", "2024-03-05"},
      {"24-3-5", "0024-03-05"},
      {"0-1-1", "0000-01-01"},
      {"2024- 3- 5", "2024-03-05"},
      {"+2024-3-5", "2024-03-05"},
      {"+00002024-3-5", "2024-03-05"},
      {"29.2.", nullptr},
      {"29.2.", nullptr,
       Datum{year{2027}, month{12}, day{13}}},                  // this year has none, next year is not asked
      {"29.2.", nullptr, Datum{year{2028}, month{6}, day{1}}},  // 93 days back, next year has none
      {"29.2.", "2028-02-29", Datum{year{2028}, month{3}, day{1}}},
      {"3/15", nullptr},
      {"15. 3.", nullptr},
      {"+10000-1-1", nullptr},
      {"-5-1-1", nullptr},
      {"1.1.12345", nullptr},
      {"1.1.-3000", nullptr},
      {"1.1.99999999999999999999999", nullptr},
      {"12345-1-1", nullptr},
      {"2024-13-1", nullptr},
      {"2024-2-30", nullptr},
      {"2024-3-005", nullptr},
      {"2024-3-5x", nullptr},
      {"2024-3-5.", nullptr},
      {"2024 -3-5", nullptr},
      {"31.4.2024", nullptr},
      {"0.3.", nullptr},
      {"-1.3.", nullptr},
      {"1.3.+", nullptr},
      {"15", nullptr},
      {"", nullptr},
      {"heute", nullptr},
  };
  for (const auto& f : faelle) {
    auto d = store::datum_lesen(f.text, f.heute);
    if (!f.erwartet) {
      // The message is evaluated only when the check fails, that is when d holds a date, so
      // reading *d here is valid.
      EXPECT_FALSE(d) << f.text << " → " << datum_text(*d);
    } else {
      // Must be an ASSERT: the next line reads *d, which is undefined for an empty optional. A
      // failure therefore ends the test and skips the remaining rows.
      ASSERT_TRUE(d) << f.text;
      EXPECT_EQ(datum_text(*d), f.erwartet) << f.text;
    }
  }
}

// The name has to start with the subject, ignoring case and leading blanks. "Angewandte
// Mathematik" contains it further on and does not count.
TEST(HatSchularbeit, NamensAnfang) {
  for (const char* ja : {"Mathematik", "Deutsch", "Englisch", "  Englisch Zusatz", "MATHE", "deutsch"})
    EXPECT_TRUE(store::hat_schularbeit(ja)) << ja;
  for (const char* nein : {"Biologie", "Geographie", "Angewandte Mathematik", ""})
    EXPECT_FALSE(store::hat_schularbeit(nein)) << nein;
}

class PruefungenTest : public familie::Familie {
 protected:
  void SetUp() override { heute_festlegen(HEUTE); }
  // Undoes the fixed day, so that it lasts no longer than the test that needs it.
  void TearDown() override { heute_festlegen(std::nullopt); }

  // The subjects come with the child from kind_neu. Two children can both have a "Mathematik",
  // hence the search by child and name together.
  std::int64_t fach(std::int64_t kind, const std::string& name) {
    return zahl("SELECT id FROM faecher WHERE kind_id=? AND name=?", {kind, name});
  }
  json anlegen(json koerper) { return erwarten(200, "POST", "/api/pruefungen", koerper); }
};

TEST_F(PruefungenTest, AnlegenMitArtThemenUndNotiz) {
  std::int64_t k = kind_neu({{"name", "K"}, {"schulstufe", 6}});
  std::int64_t m = fach(k, "Mathematik"), bio = fach(k, "Biologie");
  json p = anlegen({{"kind_id", k},
                    {"fach_id", m},
                    {"datum", "15.3.24"},
                    {"themen", json::parse(R"([" Brüche ",1,"",null,{"a":1},"Dezimalzahlen"])")}});
  // Compares the whole object, so an additional or missing field fails too. The id is copied from
  // the answer because its value does not matter. Of the topics, the non-empty strings remain,
  // trimmed; the number, null and object are dropped without an error.
  EXPECT_EQ(p, json({{"art", "Schularbeit"},
                     {"datum", "2024-03-15"},
                     {"fach", "Mathematik"},
                     {"fach_id", m},
                     {"farbe", "#0b8173"},
                     {"id", p["id"]},
                     {"kind_id", k},
                     {"notiz", ""},
                     {"themen", {"Brüche", "Dezimalzahlen"}}}));
  EXPECT_EQ(sql("SELECT themen FROM pruefungen")[0]["themen"], R"(["Brüche","Dezimalzahlen"])");

  std::int64_t de = kind_neu({{"name", "D"}, {"schulstufe", 6}, {"land", "DE"}});
  std::int64_t klein = kind_neu({{"name", "V"}, {"schulstufe", 4}});
  std::int64_t ohne = kind_neu({{"name", "O"}, {"schulstufe", 6}});
  // Created with a level and cleared afterwards, so the child has its subjects but no level.
  erwarten(200, "PATCH", "/api/kinder/" + std::to_string(ohne), {{"schulstufe", nullptr}});
  json englisch = erwarten(200, "POST", "/api/faecher", {{"kind_id", k}, {"name", "  Englisch Zusatz"}});

  struct Fall {
    std::int64_t kind, fach;
    // A missing, blank or non-string kind gets the default for the subject and child. A sent
    // "Schularbeit" becomes "Test" where the subject or level has none, as for Biologie or level
    // 4, but stays for the child in DE. Other spellings are kept as typed apart from outer blanks.
    json art;  // null: not sent
    const char* erwartet;
  } faelle[] = {
      {k, bio, "Schularbeit", "Test"},
      {k, bio, nullptr, "Test"},
      {k, m, "SCHULARBEIT", "SCHULARBEIT"},
      {k, m, " schularbeit ", "schularbeit"},
      {k, m, "Quiz", "Quiz"},
      {k, m, "  ", "Schularbeit"},
      {k, m, 5, "Schularbeit"},
      {k, englisch["id"].get<std::int64_t>(), nullptr, "Schularbeit"},
      {klein, fach(klein, "Mathematik"), nullptr, "Test"},
      {klein, fach(klein, "Mathematik"), "Schularbeit", "Test"},
      {de, fach(de, "Mathematik"), nullptr, "Test"},
      {de, fach(de, "Biologie"), "Schularbeit", "Schularbeit"},
      {ohne, fach(ohne, "Deutsch"), nullptr, "Schularbeit"},
  };
  for (const auto& f : faelle) {
    json koerper = {{"kind_id", f.kind}, {"fach_id", f.fach}, {"datum", "1.2.2027"}, {"notiz", nullptr}};
    // Leaves the key out entirely instead of sending null.
    if (!f.art.is_null()) koerper["art"] = f.art;
    json q = anlegen(koerper);
    EXPECT_EQ(q["art"], f.erwartet) << koerper.dump();
    EXPECT_EQ(q["notiz"], "");
  }
  EXPECT_EQ(anlegen({{"kind_id", k}, {"fach_id", m}, {"datum", "1.2."}, {"notiz", " Seite 12 "}})["notiz"],
            "Seite 12");
}

// Most bodies have several faults, and the message shows which check comes first: child, subject,
// date, then the lookup. An unknown subject without a date therefore gives 400 for the date, not
// 404. Ids must be JSON integers; 1.0 and "1" count as missing.
TEST_F(PruefungenTest, AblehnungenInDieserReihenfolge) {
  std::int64_t k = kind_neu({{"name", "K"}, {"schulstufe", 6}});
  std::int64_t anderes = kind_neu({{"name", "A"}, {"schulstufe", 6}});
  std::int64_t m = fach(k, "Mathematik"), fremd = fach(anderes, "Mathematik");
  const char* DATUM = "Bitte ein gültiges Datum angeben, zum Beispiel 15.3.";
  struct Fall {
    json koerper;
    int status;
    const char* meldung;
  } faelle[] = {
      {json::object(), 400, "Kind fehlt"},
      {{{"kind_id", 1.0}, {"fach_id", m}, {"datum", "1.2."}}, 400, "Kind fehlt"},
      {{{"kind_id", k}}, 400, "Bitte ein Fach wählen."},
      {{{"kind_id", k}, {"fach_id", "1"}, {"datum", "1.2."}}, 400, "Bitte ein Fach wählen."},
      {{{"kind_id", k}, {"fach_id", 999999}}, 400, DATUM},
      {{{"kind_id", k}, {"fach_id", 999999}, {"datum", 15}}, 400, DATUM},
      {{{"kind_id", k}, {"fach_id", m}, {"datum", "3/15"}}, 400, DATUM},
      {{{"kind_id", k}, {"fach_id", m}, {"datum", "+10000-1-1"}}, 400, DATUM},
      {{{"kind_id", k}, {"fach_id", m}, {"datum", "1.1.-3000"}}, 400, DATUM},
      {{{"kind_id", k}, {"fach_id", 999999}, {"datum", "1.2."}}, 404, "Fach nicht gefunden"},
      // the subject must belong to the exam's child
      {{{"kind_id", k}, {"fach_id", fremd}, {"datum", "1.2."}}, 404, "Fach nicht gefunden"},
      {{{"kind_id", 999999}, {"fach_id", m}, {"datum", "1.2."}}, 404, "Fach nicht gefunden"},
  };
  for (const auto& f : faelle) fehler(f.status, f.meldung, "POST", "/api/pruefungen", f.koerper);
  // A refusal must not leave a row behind.
  EXPECT_EQ(zahl("SELECT count(*) FROM pruefungen"), 0);
}

TEST_F(PruefungenTest, AendernListeLoeschen) {
  std::int64_t k = kind_neu({{"name", "K"}, {"schulstufe", 6}});
  std::int64_t anderes = kind_neu({{"name", "A"}, {"schulstufe", 6}});
  std::int64_t m = fach(k, "Mathematik"), d = fach(k, "Deutsch");
  json p =
      anlegen({{"kind_id", k}, {"fach_id", m}, {"datum", "20.1."}, {"themen", {"Brüche"}}, {"notiz", "n"}});
  anlegen({{"kind_id", k}, {"fach_id", d}, {"datum", "2026-12-20"}});
  anlegen({{"kind_id", anderes}, {"fach_id", fach(anderes, "Deutsch")}, {"datum", "2026-12-01"}});
  std::string pfad = "/api/pruefungen/" + p["id"].dump();

  // A change replaces the exam's content: topics and note are not sent here and end up empty, and
  // the kind is worked out anew. The child is fixed at creation, so the kind_id sent along has no
  // effect.
  json q = erwarten(200, "PATCH", pfad, {{"fach_id", d}, {"datum", "1.1.30"}, {"kind_id", anderes}});
  EXPECT_EQ(q["themen"], json::array());
  EXPECT_EQ(q["notiz"], "");
  EXPECT_EQ(q["fach"], "Deutsch");
  EXPECT_EQ(q["kind_id"], k);
  EXPECT_EQ(q["datum"], "2030-01-01");
  EXPECT_EQ(q["art"], "Schularbeit");
  fehler(404, "Fach nicht gefunden", "PATCH", pfad,
         {{"fach_id", fach(anderes, "Mathematik")}, {"datum", "1.2."}});
  // an exam that does not exist: the subject is still looked up first
  struct Fall {
    json koerper;
    int status;
    const char* meldung;
  } faelle[] = {
      {json::object(), 400, "Bitte ein Fach wählen."},
      {{{"fach_id", m}}, 400, "Bitte ein gültiges Datum angeben, zum Beispiel 15.3."},
      {{{"fach_id", 999999}, {"datum", "1.2."}}, 404, "Fach nicht gefunden"},
      {{{"fach_id", m}, {"datum", "1.2."}}, 404, "Prüfung nicht gefunden"},
      {{{"fach_id", fach(anderes, "Mathematik")}, {"datum", "1.2."}}, 404, "Prüfung nicht gefunden"},
  };
  // The last row differs from the request above with the same foreign subject: there the exam
  // exists and the subject is reported, here the exam is. Whether the subject belongs to the child
  // can be judged only once the exam is known.
  for (const auto& f : faelle) fehler(f.status, f.meldung, "PATCH", "/api/pruefungen/999999", f.koerper);

  // The exam moved to 2030 was created first but comes last, so the order follows the date. The
  // other child's exam is absent, and an unknown child gives an empty list rather than 404.
  json liste = erwarten(200, "GET", "/api/kinder/" + std::to_string(k) + "/pruefungen");
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0]["datum"], "2026-12-20");
  EXPECT_EQ(liste[1]["datum"], "2030-01-01");
  EXPECT_EQ(erwarten(200, "GET", "/api/kinder/999/pruefungen"), json::array());

  // Deleting an id that does not exist also answers 204, and the child's other exam stays.
  EXPECT_EQ(rufen("DELETE", pfad).status, 204);
  EXPECT_EQ(rufen("DELETE", "/api/pruefungen/999999").status, 204);
  EXPECT_EQ(erwarten(200, "GET", "/api/kinder/" + std::to_string(k) + "/pruefungen").size(), 1u);
}

}  // namespace
