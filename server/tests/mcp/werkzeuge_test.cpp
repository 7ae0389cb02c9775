// The tool bodies on a real database: the child and subject lookups, the
// shapes of the read tools and what the writing tools store.
#include <gtest/gtest.h>

#include "agent/agenthilfe.hpp"
#include "mcp/werkzeuge.hpp"

namespace {

using json = nlohmann::json;

// Calls the tools directly, without key, rights or JSON-RPC around them. Test data comes through
// the HTTP API where that is possible and by SQL where a certain state is needed. Today is fixed
// as 10 March 2026, and the exam dates below are chosen around that day.
class Werkzeuge : public agenthilfe::Agent {
 protected:
  void SetUp() override {
    agenthilfe::Agent::SetUp();
    heute_festlegen(std::chrono::year{2026} / 3 / 10);
  }
  void TearDown() override {
    // Takes the fixed day back, so that it does not reach beyond this test.
    heute_festlegen(std::nullopt);
    agenthilfe::Agent::TearDown();
  }
  // Creating a child also creates its subjects, which is why fach() can look one up right
  // afterwards.
  std::int64_t kind(json koerper) { return erwarten(200, "POST", "/api/kinder", koerper)["id"].get<std::int64_t>(); }
  std::int64_t fach(std::int64_t kind_id, const std::string& name) {
    return zahl("SELECT id FROM faecher WHERE kind_id=? AND name=?", {kind_id, name});
  }
  mcp::Ausgang rufen(const std::string& name, json arg = json::object()) { return mcp::werkzeug(z, name, arg); }
  // For calls that must succeed, while meldung() is for those that must fail. Both only mark the
  // test as failed and go on, since ASSERT cannot be used in a function that returns a value.
  json wert(const std::string& name, json arg = json::object()) {
    auto a = rufen(name, arg);
    EXPECT_FALSE(a.meldung) << name << " " << arg.dump() << " → " << a.meldung.value_or("");
    return a.wert;
  }
  std::string meldung(const std::string& name, json arg = json::object()) {
    auto a = rufen(name, arg);
    EXPECT_TRUE(a.meldung) << name << " " << arg.dump() << " → " << a.wert.dump();
    return a.meldung.value_or("");
  }
};

TEST_F(Werkzeuge, WithoutChildrenOnlyTheListAnswers) {
  EXPECT_EQ(wert("list_children"), json::parse(R"({"children":[]})"));
  // None of these calls has a subject, date or word list, yet all give the same message: the child
  // is looked up before the other arguments are checked.
  for (auto t : {"get_progress", "list_exams", "add_exam", "add_vocabulary"})
    for (json arg : {json::object(), json({{"child", "Anna"}})})
      EXPECT_EQ(meldung(t, arg), "No child set up in Quarzmolch yet.") << t;
}

TEST_F(Werkzeuge, FindsTheChildByNameIdOrAsTheOnlyOne) {
  std::int64_t anna = kind({{"name", "Anna"}, {"schulstufe", 3}});
  // With a single child, null, an empty string and even a value of the wrong type mean that child.
  // Names are trimmed and compared without case; an integer is taken as the id.
  for (json c : {json(nullptr), json("anna"), json(" ANNA "), json(anna), json(""), json(true)})
    EXPECT_EQ(wert("get_progress", {{"child", c}})["child"], "Anna") << c.dump();
  // A child that is named but does not match is an error, even if there is just one. Part of a
  // name is not enough, and the id as a floating-point number does not count.
  for (json c : {json("Ann"), json(anna + 1), json(1.0 * anna), json(-1)})
    EXPECT_EQ(meldung("get_progress", {{"child", c}}), "Child not found. Children: Anna") << c.dump();

  kind({{"name", "Ben"}, {"schulstufe", 6}});
  std::int64_t aegidius = kind({{"name", "Ägidius"}, {"schulstufe", 6}});
  EXPECT_EQ(meldung("get_progress"), "Please name the child. Children: Anna, Ben, Ägidius");
  // Case is ignored for ASCII letters only. Small ä does not match Ä, while ÄGIDIUS differs from
  // the stored name just in ASCII letters and is found.
  EXPECT_EQ(meldung("get_progress", {{"child", "äGIDIUS"}}), "Child not found. Children: Anna, Ben, Ägidius");
  EXPECT_EQ(wert("get_progress", {{"child", "ÄGIDIUS"}})["child"], "Ägidius");
  EXPECT_EQ(wert("list_exams", {{"child", aegidius}}), json::parse(R"({"exams":[]})"));
}

TEST_F(Werkzeuge, ListsChildrenWithClassAndActiveSubjects) {
  std::int64_t anna = kind({{"name", "Anna"}, {"schulstufe", 3}});
  std::int64_t ben = kind({{"name", "Ben"}, {"schulstufe", 5}});
  // Sets up the two special cases: Anna without a grade, whose class must become null, and Ben in
  // another country, which is added in brackets after the grade.
  ausfuehren("UPDATE kinder SET schulstufe=NULL WHERE id=?", {anna});
  ausfuehren("UPDATE kinder SET land='DE' WHERE id=?", {ben});
  ausfuehren("UPDATE faecher SET aktiv=0 WHERE kind_id=? AND name='Englisch'", {ben});
  json kinder = wert("list_children")["children"];
  ASSERT_EQ(kinder.size(), 2u);
  EXPECT_EQ(kinder[0]["name"], "Anna");
  EXPECT_EQ(kinder[0]["class"], nullptr);
  EXPECT_EQ(kinder[1]["class"], "5. Schulstufe (DE)");
  json faecher = kinder[1]["subjects"];
  EXPECT_FALSE(faecher.empty());
  // The subject's row still exists, but aktiv=0 keeps it out of the list.
  EXPECT_EQ(std::count(faecher.begin(), faecher.end(), json("Englisch")), 0);
  // An inactive subject is still found by name.
  EXPECT_EQ(wert("add_exam", {{"child", "Ben"}, {"subject", "englisch"}, {"date", "2026-04-01"}})["subject"],
            "Englisch");
}

TEST_F(Werkzeuge, AddsExamsAndListsThemFromToday) {
  std::int64_t anna = kind({{"name", "Anna"}, {"schulstufe", 7}});
  // Spaces around the subject, each topic and the note are removed. The date is today, the
  // earliest one the plain list still shows.
  json neu = wert("add_exam", {{"subject", " mathematik "},
                               {"date", "2026-03-10"},
                               {"type", "Test"},
                               {"topics", {"Brüche", " Dezimalzahlen "}},
                               {"note", " Buch S. 12 "}});
  EXPECT_EQ(neu["subject"], "Mathematik");
  EXPECT_EQ(neu["type"], "Test");
  EXPECT_EQ(neu["date"], "2026-03-10");
  EXPECT_EQ(neu["topics"], json({"Brüche", "Dezimalzahlen"}));
  EXPECT_EQ(neu["note"], "Buch S. 12");
  // Any further field in the reply fails here. The same object is compared with the list entry
  // below, so both tools must keep one shape.
  EXPECT_EQ(neu.size(), 6u);
  // Yesterday's date is accepted: a past exam may be entered, it is just not listed by default.
  wert("add_exam", {{"subject", "Deutsch"}, {"date", "2026-03-09"}});

  // Only a JSON true includes the past. The string "true" counts as not set, so of the two exams
  // the one of today remains.
  json heute_und_spaeter = wert("list_exams", {{"include_past", "true"}})["exams"];
  ASSERT_EQ(heute_und_spaeter.size(), 1u);
  EXPECT_EQ(heute_und_spaeter[0], neu);
  json alle = wert("list_exams", {{"include_past", true}})["exams"];
  // The exam of 9 March comes before that of 10 March although it was added later.
  ASSERT_EQ(alle.size(), 2u);
  EXPECT_EQ(alle[0]["subject"], "Deutsch");
  // No type was given for this exam, so it got the default.
  EXPECT_EQ(alle[0]["type"], "Schularbeit");

  // The date must exist in the calendar: month 13 and 30 February fail, as do an extra character
  // and the German notation. The message quotes the input, or '' when there was none.
  for (std::string d : {"2025-13-01", "2025-02-30", "2026-03-10x", "10.3.2026"})
    EXPECT_EQ(meldung("add_exam", {{"subject", "Deutsch"}, {"date", d}}), "date must be YYYY-MM-DD, got '" + d + "'");
  EXPECT_EQ(meldung("add_exam", {{"subject", "Deutsch"}}), "date must be YYYY-MM-DD, got ''");
  std::string faecher = meldung("add_exam", {{"date", "2026-04-01"}});
  EXPECT_EQ(faecher.rfind("Subject '' not found. Subjects: ", 0), 0u) << faecher;
  EXPECT_NE(faecher.find("Deutsch"), std::string::npos);
  // The subject argument is trimmed like every text argument before the lookup names it.
  EXPECT_EQ(meldung("add_exam", {{"subject", " Latein "}, {"date", "2026-04-01"}}).rfind("Subject 'Latein' not found.", 0),
            0u);
  // Just the two successful calls left a row; the refused ones stored nothing.
  EXPECT_EQ(zahl("SELECT count(*) FROM pruefungen WHERE kind_id=?", {anna}), 2);
}

TEST_F(Werkzeuge, ProgressMapsTheOverview) {
  std::int64_t anna = kind({{"name", "Anna"}, {"schulstufe", 6}});
  std::int64_t mathe = fach(anna, "Mathematik");
  // The answer inserted next refers to practice 1. That holds because this is the first row in a
  // fresh database.
  ausfuehren("INSERT INTO uebungen(uid,kind_id,fach_id,fragen,erstellt,abgeschlossen) VALUES('u1',?,?,'[]',?,?)",
             {anna, mathe, std::string("2026-03-09T10:00:00"), std::string("2026-03-09T10:20:00")});
  // The 60-day window is SQLite's own clock, not the tools' day: the answer is from yesterday.
  ausfuehren("INSERT INTO antworten(uebung_id,nr,antwort,punkte,max,erstellt) "
             "VALUES(1,1,'a',7,8,strftime('%Y-%m-%dT%H:%M:%S','now','-1 day'))");
  wert("add_exam", {{"subject", "Mathematik"}, {"date", "2026-03-20"}, {"topics", {"Brüche"}}});
  json p = wert("get_progress");
  EXPECT_EQ(p["child"], "Anna");
  bool gefunden = false;
  for (const auto& f : p["subjects"]) {
    ASSERT_TRUE(f.contains("learning_units") && f.contains("pages"));
    if (f["subject"] == "Mathematik") {
      gefunden = true;
      EXPECT_TRUE(f["percent_correct_60_days"].is_number_float());
      // 7 of 8 points are 87.5 percent, rounded to a whole number but still sent as a
      // floating-point value. Comparing the dump tells 88.0 from 88, which an ordinary comparison
      // would not.
      EXPECT_EQ(f["percent_correct_60_days"].dump(), "88.0");
    } else {
      // A subject without answers has no percentage. Null keeps it apart from a real 0 percent.
      EXPECT_EQ(f["percent_correct_60_days"], nullptr) << f.dump();
    }
  }
  // Without this an empty subject list would pass, since the loop would check nothing.
  EXPECT_TRUE(gefunden);
  ASSERT_EQ(p["upcoming_exams"].size(), 1u);
  EXPECT_EQ(p["upcoming_exams"][0]["topics"], json({"Brüche"}));
  ASSERT_EQ(p["recent_practice"].size(), 1u);
  EXPECT_EQ(p["recent_practice"][0]["finished"], true);
  EXPECT_EQ(p["recent_practice"][0]["points"], 7);
  EXPECT_EQ(p["recent_practice"][0]["subject"], "Mathematik");
  EXPECT_EQ(p["pages_waiting_for_approval"], 0);
  EXPECT_TRUE(p["vocabulary"].is_object());
}

TEST_F(Werkzeuge, AddsVocabularyOncePerWord) {
  std::int64_t anna = kind({{"name", "Anna"}, {"schulstufe", 6}});
  // Four entries: the first is stored; a blank word, a bare string and the repeated pair are
  // skipped. That gives added 1 and skipped 3.
  json woerter = json::parse(
      R"([{"english":"dog","german":"Hund"},{"english":"  ","german":"Katze"},"cat",{"english":"dog","german":"Hund"}])");
  EXPECT_EQ(wert("add_vocabulary", {{"words", woerter}}), json::parse(R"({"added":1,"skipped":3})"));
  // A word list that is no array counts as empty, not as an error.
  EXPECT_EQ(wert("add_vocabulary", {{"words", "dog"}}), json::parse(R"({"added":0,"skipped":0})"));
  json karte = sql("SELECT fremd,deutsch,quelle,hinweis,fach_id,art FROM vokabeln WHERE kind_id=?", {anna});
  ASSERT_EQ(karte.size(), 1u);
  EXPECT_EQ(karte[0]["fremd"], "dog");
  EXPECT_EQ(karte[0]["quelle"], "manuell");
  EXPECT_EQ(karte[0]["hinweis"], "vom Agenten");
  EXPECT_EQ(karte[0]["fach_id"], fach(anna, "Englisch"));

  // A too long word ends the call; what came before stays.
  json lang = {{{"english", "cat"}, {"german", "Katze"}}, {{"english", std::string(121, 'x')}, {"german", "y"}},
               {{"english", "cow"}, {"german", "Kuh"}}};
  EXPECT_EQ(meldung("add_vocabulary", {{"words", lang}}), "Das ist zu lang für eine Karteikarte.");
  // dog from the first call and cat from the last. Words are stored one by one: cat stays although
  // the next word fails, and cow is not reached.
  EXPECT_EQ(zahl("SELECT count(*) FROM vokabeln WHERE kind_id=?", {anna}), 2);
}

TEST_F(Werkzeuge, ListsMaterialNewestFirstWithinTheLimit) {
  std::int64_t anna = kind({{"name", "Anna"}, {"schulstufe", 6}});
  std::int64_t mathe = fach(anna, "Mathematik");
  // In a fresh database the rows get the ids 1 to 35, which the units below rely on. All share one
  // timestamp, so the time alone cannot put row 35 first. It is also the only one with a subject.
  // 35 rows are more than the default limit of 30, so the two can be told apart.
  for (int i = 1; i <= 35; ++i)
    ausfuehren("INSERT INTO quellen(uid,kind_id,fach_id,titel,status,erstellt,geaendert) VALUES(?,?,?,?,?,?,?)",
               {"q" + std::to_string(i), anna, i == 35 ? store::Wert(mathe) : store::Wert(nullptr),
                "Seite " + std::to_string(i), std::string(i == 35 ? "zur_freigabe" : "fehler"),
                std::string("2026-03-01T10:00:00"), std::string("2026-03-01T10:00:00")});
  ausfuehren("INSERT INTO einheiten(quelle_id,titel,freigegeben) VALUES(35,'a',1),(35,'b',0)");

  // A limit of 0 is raised to 1.
  json neueste = wert("list_material", {{"limit", 0}})["material"];
  ASSERT_EQ(neueste.size(), 1u);
  // Two units belong to row 35 and one of them is approved, hence 2 and 1.
  EXPECT_EQ(neueste[0], json({{"id", 35}, {"title", "Seite 35"}, {"subject", "Mathematik"}, {"status", "zur_freigabe"},
                              {"error", nullptr}, {"learning_units", 2}, {"approved_units", 1},
                              {"added", "2026-03-01T10:00:00"}}));
  EXPECT_EQ(wert("list_material", {{"limit", 500}})["material"].size(), 35u);
  EXPECT_EQ(wert("list_material", {{"limit", 3}})["material"].size(), 3u);
  // A negative number, a floating-point value (even 5.0), a string and null are not taken as a
  // limit; the default of 30 applies.
  for (json l : {json(-3), json(2.5), json(5.0), json("10"), json(nullptr)})
    EXPECT_EQ(wert("list_material", {{"limit", l}})["material"].size(), 30u) << l.dump();
  // The filter ignores case and leaves out material that has no subject, so row 35 alone remains.
  EXPECT_EQ(wert("list_material", {{"subject", "MATHEMATIK"}})["material"].size(), 1u);
  EXPECT_EQ(meldung("list_material", {{"subject", "Latein"}}).rfind("Subject 'Latein' not found. Subjects: ", 0), 0u);
}

}  // namespace
