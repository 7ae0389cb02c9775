/*
 * Checks the vocabulary quiz: how an answer is judged, how a card's stage and due day move with
 * it, and which cards a quiz hands out. Cards are inserted straight into the database, answered or
 * fetched over HTTP routes, and then compared in both the response and the stored row. Due dates
 * count in days from today, so cases say 0, 3 or -2 rather than a date. The helpers that cut the
 * gap into a sentence and normalise answers are called directly, without a database.
 */
#include "karten/vokabeln_abfrage.hpp"

#include <gtest/gtest.h>

#include "kartenhilfe.hpp"

namespace {

using json = nlohmann::json;
using kartenhilfe::Karten;
using kartenhilfe::tag;

class Abfrage : public Karten {
 protected:
  // The card belongs to child 1, which SetUp has to create first. Reading max(id) back finds the
  // new card because the test inserts one row at a time.
  std::int64_t neue_karte(const std::string& art, const std::string& fremd, const std::string& deutsch,
                          int stufe = 0, int faellig = 0) {
    sql("INSERT INTO vokabeln(kind_id,art,fremd,deutsch,stufe,faellig,erstellt) VALUES(1,?,?,?,?,?,'x')",
        {art, fremd, deutsch, std::int64_t{stufe}, tag(faellig)});
    return sql("SELECT max(id) AS id FROM vokabeln")[0]["id"];
  }
  http::Antwort antworten(std::int64_t id, const std::string& antwort) {
    return los("POST", "/api/vokabeln/" + std::to_string(id) + "/abfrage", json{{"antwort", antwort}}.dump());
  }
  json zustand_von(std::int64_t id) {
    return sql("SELECT stufe,faellig,richtig,falsch FROM vokabeln WHERE id=?", {id})[0];
  }
  void SetUp() override {
    Karten::SetUp();
    kind(1);
  }
};

// Every right answer moves the card up a stage, even on the same day before it is due again, and
// the new interval counts from today, not from the old due day. The seventh answer shows the cap:
// stage 6 stays 6, again with 30 days.
TEST_F(Abfrage, StufenUndIntervalle) {
  std::int64_t id = neue_karte("vokabel", "to arrest", "verhaften");
  const int erwartet[][2] = {{1, 1}, {2, 2}, {3, 4}, {4, 7}, {5, 14}, {6, 30}, {6, 30}};
  int n = 0;
  for (const auto& [stufe, tage] : erwartet) {
    EXPECT_EQ(testhilfe::daten(antworten(id, "arrest"))["richtig"], true);
    json k = zustand_von(id);
    EXPECT_EQ(k["stufe"], stufe);
    EXPECT_EQ(k["faellig"], tag(tage));
    EXPECT_EQ(k["richtig"], ++n);
  }
  sql("UPDATE vokabeln SET stufe=5 WHERE id=?", {id});
  // The exclamation mark is dropped and the swapped letters count as one slip, so the answer is
  // near. Near is still wrong: the card falls from 5 straight to 0 and is due today, while the
  // count of right answers keeps its 7.
  EXPECT_EQ(testhilfe::daten(antworten(id, "to arrset!")),
            (json{{"fast", true}, {"gross", false}, {"loesung", "to arrest"}, {"richtig", false}}));
  EXPECT_EQ(zustand_von(id), (json{{"falsch", 1}, {"faellig", tag(0)}, {"richtig", 7}, {"stufe", 0}}));
  json quiz = testhilfe::daten(los("GET", "/api/kinder/1/vokabeln/abfrage"));
  ASSERT_EQ(quiz.size(), 1u);
  EXPECT_EQ(quiz[0]["id"], id);
}

TEST_F(Abfrage, AntwortenPruefen) {
  // One slip (a letter missing, added, replaced or swapped) makes an answer near, two do not:
  // "strasse" for "Straße" is already too far. Leaving out "to" is forgiven only if the rest is
  // right, so "arest" is not even near. Spelling cards also mind capitals, and gross marks an
  // answer that differs in nothing else.
  struct Fall {
    std::string art, wort, antwort;
    bool richtig, fast, gross;
  } faelle[] = {
      {"vokabel", "to arrest", "arrest", true, false, false},
      {"vokabel", "to arrest", "To Arrest", true, false, false},
      {"vokabel", "to arrest", "to arrest.", true, false, false},
      {"vokabel", "to arrest", "to arest", false, true, false},
      {"vokabel", "to arrest", "arest", false, false, false},
      {"vokabel", "arrest", "  to  arrest ", true, false, false},
      {"vokabel", "big, large", "large", true, false, false},
      {"vokabel", "big/large", "big", true, false, false},
      {"vokabel", "big/large", "big/large", false, false, false},
      {"vokabel", "don't", "don\u2019t", true, false, false},
      {"vokabel", "don't", "don`t", true, false, false},
      {"vokabel", "don\u2019t", "Don't!", true, false, false},
      {"vokabel", "naïve", "naive", false, true, false},
      {"vokabel", "Straße", "strasse", false, false, false},
      {"vokabel", "dog", "", false, false, false},
      {"rechtschreibung", "Rhythmus", "  Rhythmus! ", true, false, false},
      {"rechtschreibung", "Rhythmus", "\u201ERhythmus\u201C", true, false, false},
      {"rechtschreibung", "Rhythmus", "rhythmus", false, true, true},
      {"rechtschreibung", "Rhythmus", "Rhytmus", false, true, false},
      {"rechtschreibung", "Rhythmus", "Rhythmuss", false, true, false},
      {"rechtschreibung", "Rhythmus", "Rhyhtmus", false, true, false},
      {"rechtschreibung", "Rhythmus", "Rhythnus", false, true, false},
      {"rechtschreibung", "Rhythmus", "Rhthmu", false, false, false},
      {"rechtschreibung", "Rhythmus", "'Rhythmus'", false, false, false},
      {"rechtschreibung", "Rhythmus", "Rhythmus .", false, true, false},
      {"rechtschreibung", "Bär", "bar", false, true, false},
      {"rechtschreibung", "Bär", "BÄR", false, true, true},
      {"rechtschreibung", "Bär", "", false, false, false},
  };
  for (const auto& f : faelle) {
    // a card on stage 2 that is not due yet: judged and moved all the same
    std::int64_t id = neue_karte(f.art, f.wort, "Satz", 2, 3);
    json d = testhilfe::daten(antworten(id, f.antwort));
    EXPECT_EQ(d, (json{{"fast", f.fast}, {"gross", f.gross}, {"loesung", f.wort}, {"richtig", f.richtig}}))
        << f.wort << " / " << f.antwort;
    json k = zustand_von(id);
    // A near miss is stored like any wrong answer. Stage 2 becomes 3 with four days' wait, or
    // drops to 0 and is due today.
    EXPECT_EQ(k["stufe"], f.richtig ? 3 : 0) << f.antwort;
    EXPECT_EQ(k["faellig"], f.richtig ? tag(4) : tag(0)) << f.antwort;
    // Several cases use the same word, so each card goes before the next is inserted.
    sql("DELETE FROM vokabeln WHERE id=?", {id});
  }
  EXPECT_EQ(antworten(999, "x").status, 404);
  EXPECT_EQ(testhilfe::daten(antworten(999, "x")), (json{{"fehler", "Vokabel nicht gefunden"}}));
  // No card is left by now, yet the status is 422 and not 404: the body is checked before the card
  // is looked up.
  EXPECT_EQ(los("POST", "/api/vokabeln/1/abfrage", R"({"antwort":1})").status, 422);
  EXPECT_EQ(los("POST", "/api/vokabeln/1/abfrage", R"({})").status, 422);
}

TEST_F(Abfrage, FaelligeKarten) {
  // All twenty are due, between today and three days ago: three on stage 0, the others on stages 1
  // to 5.
  for (int i = 0; i < 20; ++i) neue_karte("vokabel", "w" + std::to_string(i), "d", i < 3 ? 0 : 1 + i % 5, -(i % 4));
  neue_karte("vokabel", "morgen", "d", 0, 1);
  neue_karte("rechtschreibung", "Wort", "Ein Wort.", 0, 0);
  json quiz = testhilfe::daten(los("GET", "/api/kinder/1/vokabeln/abfrage?art=vokabel"));
  // A quiz is cut at 15 cards, lowest stages first.
  ASSERT_EQ(quiz.size(), 15u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(quiz[i]["stufe"], 0);
  for (std::size_t i = 1; i < quiz.size(); ++i) EXPECT_LE(quiz[i - 1]["stufe"], quiz[i]["stufe"]);
  std::vector<std::string> schluessel;
  for (const auto& [k, w] : quiz[0].items()) schluessel.push_back(k);
  // The JSON object sorts its keys, so the list is alphabetical. It holds no solution: the foreign
  // word must not reach the client with the question.
  EXPECT_EQ(schluessel, (std::vector<std::string>{"art", "deutsch", "hinweis", "id", "quelle", "stufe"}));
  for (const auto& k : quiz) EXPECT_EQ(k["art"], "vokabel");

  json recht = testhilfe::daten(los("GET", "/api/kinder/1/vokabeln/abfrage?art=rechtschreibung"));
  ASSERT_EQ(recht.size(), 1u);
  schluessel.clear();
  for (const auto& [k, w] : recht[0].items()) schluessel.push_back(k);
  EXPECT_EQ(schluessel, (std::vector<std::string>{"art", "hinweis", "id", "luecke", "quelle", "stufe", "vorlesen"}));
  EXPECT_EQ(recht[0]["luecke"], "Ein ____.");
  EXPECT_EQ(recht[0]["vorlesen"], "Wort");
  EXPECT_EQ(testhilfe::daten(los("GET", "/api/kinder/99/vokabeln/abfrage")), json::array());
}

// The search ignores case, replaces the first hit only and also matches inside a longer word. No
// hit returns the sentence unchanged, but an empty word returns an empty text.
TEST(Luecke, Saetze) {
  struct Fall {
    std::string satz, wort, erwartet;
  } faelle[] = {
      {"Der Rhythmus ist schnell.", "Rhythmus", "Der ____ ist schnell."},
      {"Der Rhythmus ist schnell.", "rhythmus", "Der ____ ist schnell."},
      {"", "Wort", ""},
      {"Ein Satz.", "", ""},
      {"Kein Treffer hier.", "Wort", "Kein Treffer hier."},
      {"Hund und Hund", "Hund", "____ und Hund"},
      {"Die Hundehütte", "hund", "Die ____ehütte"},
      {"Die Bären schlafen.", "BÄREN", "Die ____ schlafen."},
      // lower-casing changes the sentence's length: left as it is
      {"İstanbul ist groß", "istanbul", "İstanbul ist groß"},
      // the match would end inside a character of the sentence: left as it is
      {"ai\u0307b", "\u0130", "ai\u0307b"},
  };
  for (const auto& f : faelle) EXPECT_EQ(store::luecke(f.satz, f.wort), f.erwartet) << f.satz << " / " << f.wort;
}

TEST(Normalform, WortUndVokabel) {
  EXPECT_EQ(store::wort_normal("  \u201EDas  ist\u00A0gut!\u201C "), "Das ist gut");
  EXPECT_EQ(store::wort_normal("Wort\u201D"), "Wort\u201D");
  // The outer quotes go first, which bares the "?!" for removal; inside, the curly apostrophe and
  // the backticks become straight ones. German quotes, which wort_normal strips, stay here.
  EXPECT_EQ(store::vokabel_normal(" \"Don\u2019t  `GO`?!\" "), "don't 'go'");
  EXPECT_EQ(store::vokabel_normal("\u201Equote\u201C"), "\u201Equote\u201C");
}

}  // namespace
