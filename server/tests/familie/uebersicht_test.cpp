/*
 * Checks the overview of one child, a single GET that gathers subjects, open pages, coming exams,
 * recent exercises and card counts. One test looks at a child without data, the other fills the
 * tables by SQL with rows on both sides of each limit and compares the numbers. The second test
 * builds on insertion order: exercises share one creation time, so their ids decide which are
 * newest, and later steps delete or damage rows by these ids.
 */
#include "familie/uebersicht.hpp"

#include "familie.hpp"

namespace {

using json = nlohmann::json;

class UebersichtTest : public familie::Familie {
 protected:
  // Lifts the fixed day again; a test that sets none is not affected.
  void TearDown() override { heute_festlegen(std::nullopt); }
  json uebersicht(std::int64_t kind) {
    return erwarten(200, "GET", "/api/kinder/" + std::to_string(kind) + "/uebersicht");
  }
};

TEST_F(UebersichtTest, NeuesKind) {
  std::int64_t k = kind_neu({{"name", "Lena"}, {"schulstufe", 3}});
  json u = uebersicht(k);
  EXPECT_EQ(u.size(), 7u);
  // The child must look the same here as in the list of children, so a field added to one has to
  // appear in the other.
  EXPECT_EQ(u["kind"], erwarten(200, "GET", "/api/kinder")[0]);
  EXPECT_EQ(u["offen"], 0);
  EXPECT_EQ(u["pruefungen"], json::array());
  EXPECT_EQ(u["uebungen"], json::array());
  json null_karten = {{"faellig", 0}, {"gesamt", 0}, {"sicher", 0}};
  EXPECT_EQ(u["vokabeln"], null_karten);
  EXPECT_EQ(u["rechtschreibung"], null_karten);
  ASSERT_EQ(u["faecher"].size(), 4u);
  // Without answers the points are null, not 0, which keeps "nothing answered" apart from "nothing
  // right". The id 1 relies on a fresh database for the test.
  EXPECT_EQ(u["faecher"][0], json({{"einheiten", 0},
                                   {"farbe", "#e5484d"},
                                   {"id", 1},
                                   {"max", nullptr},
                                   {"name", "Deutsch"},
                                   {"punkte", nullptr},
                                   {"seiten", 0}}));
  fehler(404, "Kind nicht gefunden", "GET", "/api/kinder/999/uebersicht");
  // an archived child still has its overview
  schreiben("UPDATE kinder SET archiviert=1");
  EXPECT_EQ(uebersicht(k)["kind"]["name"], "Lena");
}

TEST_F(UebersichtTest, ZahlenAusAllenTabellen) {
  // Decides which exams are coming and which cards are due. The answers further down are dated
  // from the database's own clock instead, so this day does not move them.
  heute_festlegen(Datum{std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{10}});
  std::int64_t k = kind_neu({{"name", "Lena"}, {"schulstufe", 6}});
  std::int64_t anderes = kind_neu({{"name", "Max"}, {"schulstufe", 6}});
  std::int64_t d = zahl("SELECT id FROM faecher WHERE kind_id=? AND name='Deutsch'", {k});
  std::int64_t m = zahl("SELECT id FROM faecher WHERE kind_id=? AND name='Mathematik'", {k});
  std::int64_t bio = zahl("SELECT id FROM faecher WHERE kind_id=? AND name='Biologie'", {k});
  // Switched off but still given an exercise below, to show that the subject list and the exercise
  // list treat it differently.
  erwarten(200, "PATCH", "/api/faecher/" + std::to_string(bio), {{"aktiv", false}});

  // pages: one of each status, units released and not
  std::int64_t q1 = quelle_neu(k, d, nullptr, "freigegeben");
  std::int64_t q2 = quelle_neu(k, d, nullptr, "fehler");
  quelle_neu(k, m, nullptr, "zur_freigabe");
  quelle_neu(k, nullptr, nullptr, "neu");
  quelle_neu(anderes, nullptr, nullptr, "neu");
  // Three of the four units are released and count for Deutsch. The one on q2 counts although that
  // page has the status "fehler".
  for (auto [q, frei] : {std::pair{q1, 1}, {q1, 1}, {q1, 0}, {q2, 1}})
    schreiben("INSERT INTO einheiten(quelle_id,freigegeben) VALUES(?,?)", {q, std::int64_t{frei}});

  // exercises: recent answers, old answers, none
  auto uebung = [&](std::int64_t fach, const char* fragen, store::Wert abgeschlossen) {
    schreiben(
        "INSERT INTO uebungen(uid,kind_id,fach_id,fragen,erstellt,abgeschlossen) VALUES(?,?,?,?,?,?)",
        {store::uid(), k, fach, std::string(fragen), std::string("2026-03-01T10:00:00"), abgeschlossen});
    // The row just inserted has the highest id, so this returns the new exercise.
    return zahl("SELECT max(id) FROM uebungen");
  };
  // The time is an SQL expression and has to be part of the statement; bound as a parameter it
  // would be stored as plain text.
  auto antwort = [&](std::int64_t u, int nr, int punkte, int max, const std::string& wann) {
    schreiben(
        "INSERT INTO antworten(uebung_id,nr,antwort,punkte,max,erstellt) VALUES(?,?,'a',?,?," + wann + ")",
        {u, std::int64_t{nr}, std::int64_t{punkte}, std::int64_t{max}});
  };
  // Gives two different sums: 2 of 3 points within the window for the subject, 3 of 4 over both
  // answers for the exercise.
  std::int64_t u1 = uebung(d, "[1,2,3]", std::string("2026-03-01T10:30:00"));
  antwort(u1, 1, 2, 3, "strftime('%Y-%m-%dT%H:%M:%S','now','-1 days')");
  antwort(u1, 2, 1, 1, "strftime('%Y-%m-%dT%H:%M:%S','now','-100 days')");
  std::int64_t u2 = uebung(m, "[1]", nullptr);
  // Sits right at the edge: an answer 90 days old is already outside the window.
  antwort(u2, 1, 0, 2, "strftime('%Y-%m-%dT%H:%M:%S','now','-90 days')");
  std::int64_t u3 = uebung(bio, "[]", nullptr);
  // Four newer exercises leave room for just one older one in a list of five: u3 gets in, u1 and
  // u2 drop out.
  for (int i = 0; i < 4; ++i) uebung(d, "[1,2]", nullptr);

  // exams: yesterday, today and seven later days
  for (const char* tag : {"2026-03-09", "2026-03-17", "2026-03-10", "2026-03-11", "2026-03-12", "2026-03-13",
                          "2026-03-14", "2026-03-15", "2026-03-16"})
    schreiben("INSERT INTO pruefungen(uid,kind_id,fach_id,datum,erstellt) VALUES(?,?,?,?,'x')",
              {store::uid(), k, d, std::string(tag)});

  // cards: due today, due later, stage 5 and 6
  auto karte = [&](const char* art, const char* fremd, int stufe, const char* faellig) {
    schreiben(
        "INSERT INTO vokabeln(kind_id,art,fremd,deutsch,stufe,faellig,erstellt) VALUES(?,?,?,'x',?,?,'x')",
        {k, std::string(art), std::string(fremd), std::int64_t{stufe}, std::string(faellig)});
  };
  karte("vokabel", "dog", 0, "2026-03-10");
  karte("vokabel", "cat", 5, "2026-03-11");
  karte("vokabel", "cow", 6, "2026-03-01");
  karte("rechtschreibung", "Hund", 2, "2026-04-01");

  json u = uebersicht(k);
  ASSERT_EQ(u["faecher"].size(), 7u);  // Biologie is switched off
  for (const auto& f : u["faecher"]) EXPECT_NE(f["name"], "Biologie");
  json deutsch = u["faecher"][0], mathe = u["faecher"][2];
  EXPECT_EQ(deutsch["name"], "Deutsch");
  EXPECT_EQ(deutsch["einheiten"], 3);
  EXPECT_EQ(deutsch["seiten"], 2);
  EXPECT_EQ(deutsch["punkte"], 2);  // the answer of 100 days ago is outside the window
  EXPECT_EQ(deutsch["max"], 3);
  EXPECT_EQ(mathe["name"], "Mathematik");
  EXPECT_EQ(mathe["seiten"], 1);
  EXPECT_EQ(mathe["punkte"], nullptr);  // only an old answer
  EXPECT_EQ(mathe["max"], nullptr);

  // Counts this child's pages that are not released: "fehler", "zur_freigabe" and "neu". The page
  // without a subject is included, the other child's is not.
  EXPECT_EQ(u["offen"], 3);
  // Nine exams were stored out of order. Yesterday's is left out, and the list stops after six, so
  // the 16th and 17th are missing.
  ASSERT_EQ(u["pruefungen"].size(), 6u);
  EXPECT_EQ(u["pruefungen"][0]["datum"], "2026-03-10");
  EXPECT_EQ(u["pruefungen"][5]["datum"], "2026-03-15");
  EXPECT_EQ(u["pruefungen"][0]["themen"], json::array());
  EXPECT_EQ(u["pruefungen"][0]["fach"], "Deutsch");

  ASSERT_EQ(u["uebungen"].size(), 5u);
  EXPECT_GT(u["uebungen"][0]["id"].get<std::int64_t>(), u3);
  EXPECT_EQ(u["uebungen"][4]["id"], u3);  // switched-off subjects still show their exercises
  EXPECT_EQ(u["uebungen"][4]["fach"], "Biologie");
  EXPECT_EQ(u["uebungen"][4]["punkte"], nullptr);
  EXPECT_EQ(u["uebungen"][4]["fragen"], 0);
  EXPECT_EQ(u["uebungen"][0]["fragen"], 2);
  EXPECT_EQ(u["uebungen"][0]["abgeschlossen"], nullptr);
  // Due are dog (today) and cow (overdue), but not cat, due tomorrow. Stage 5 and above counts as
  // "sicher", which makes cat and cow.
  EXPECT_EQ(u["vokabeln"], json({{"faellig", 2}, {"gesamt", 3}, {"sicher", 2}}));
  EXPECT_EQ(u["rechtschreibung"], json({{"faellig", 0}, {"gesamt", 1}, {"sicher", 0}}));

  // the exercise sums have no window: all answers count
  schreiben("DELETE FROM uebungen WHERE id>?", {u3});
  json w = uebersicht(k);
  ASSERT_EQ(w["uebungen"].size(), 3u);
  EXPECT_EQ(w["uebungen"][2], json({{"abgeschlossen", "2026-03-01T10:30:00"},
                                    {"erstellt", "2026-03-01T10:00:00"},
                                    {"fach", "Deutsch"},
                                    {"farbe", "#e5484d"},
                                    {"fragen", 3},
                                    {"id", u1},
                                    {"max", 4},
                                    {"punkte", 3}}));
  // Null would be wrong here: an answer with 0 points exists, although it is too old for the
  // subject's sum.
  EXPECT_EQ(w["uebungen"][1]["punkte"], 0);

  // a stored question list that is not JSON fails the whole overview
  schreiben("UPDATE uebungen SET fragen='kein json' WHERE id=?", {u2});
  fehler(500, store::DATENBANK_TEXT, "GET", "/api/kinder/" + std::to_string(k) + "/uebersicht");
}

}  // namespace
