/*
 * Tests how answers to exercise questions are graded, stored and turned into practice cards. A
 * posted answer to a choice question is compared with the solution on the spot, while a free
 * answer goes to the AI service, whose replies the tests queue beforehand and whose requests they
 * read back afterwards. The points in such a reply are rounded and limited, and its list of
 * mistakes becomes cards of the child. The tests look both at the returned exercise and at the
 * rows in the database, so a right answer with wrong storage fails too.
 */
#include "uebungen/antworten.hpp"

#include <limits>
#include <thread>

#include "ki/ki_texte.hpp"
#include "uebungen/uebung_texte.hpp"
#include "uebungen/uebungen.hpp"
#include "uebunghilfe.hpp"

namespace {

using json = nlohmann::json;

TEST(KiPunkte, GerundetUndBegrenzt) {
  // Halves round up (0.5 gives 1), the result stays between 0 and max, and anything that is no
  // number counts as 0. The huge values need limiting before the conversion: 1e300 does not fit an
  // int64, and the largest uint64 converted to signed would be -1 and give 0 instead of 2. A max
  // of 0 or less gives 0.
  struct Fall {
    json punkte;  // discarded: member missing
    std::int64_t max;
    std::int64_t erwartet;
  } faelle[] = {
      {1.5, 2, 2}, {0.5, 2, 1}, {2.4, 2, 2}, {3, 2, 2}, {-1, 2, 0}, {"2", 2, 0}, {json::value_t::discarded, 2, 0},
      {nullptr, 2, 0}, {1, 2, 1}, {-0.5, 2, 0}, {1e300, 2, 2}, {-1e300, 2, 0},
      {std::numeric_limits<std::int64_t>::max(), 2, 2}, {std::numeric_limits<std::uint64_t>::max(), 2, 2},
      {1e300, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
      {2, 0, 0}, {2, -3, 0},
  };
  for (const auto& f : faelle) {
    json b = {{"rueckmeldung", "x"}};
    // A discarded value stands for a reply without the member, which differs from the case where
    // the member is null.
    if (!f.punkte.is_discarded()) b["punkte"] = f.punkte;
    EXPECT_EQ(ki_punkte(b, f.max), f.erwartet) << b.dump() << " max " << f.max;
  }
}

// Fixture with two children: the first has a German and an English subject, the second is set up
// with IE and has English as a subject. The helpers create exercises through the store directly,
// so only the answering goes through the routes.
class Bewerten : public uebunghilfe::Uebungen {
 protected:
  void SetUp() override {
    Uebungen::SetUp();
    kind(1);
    kind(2, "IE");
    fach(10, 1, "Deutsch");
    fach(11, 1, "Englisch");
    fach(20, 2, "English");
  }
  // One choice question for 1 point and one free question for 2, so a full exercise has a maximum
  // of 3. Only the second has grading notes for the AI.
  static json fragen() {
    return {{{"nr", 1},
             {"typ", "auswahl"},
             {"frage", "Hauptstadt von Österreich?"},
             {"optionen", {"Graz", "Linz", "Wien", "Salzburg"}},
             {"loesung", "Wien"},
             {"punkte", 1}},
            {{"nr", 2},
             {"typ", "kurzantwort"},
             {"frage", "Warum ist der Himmel blau?"},
             {"loesung", "Streuung des Lichts"},
             {"bewertung", "2: Streuung 1: Licht 0: sonst"},
             {"punkte", 2}}};
  }
  std::int64_t uebung(std::int64_t kind_id, std::int64_t fach_id) {
    return mit(z, [&](db::Verbindung& v) { return store::uebung_anlegen(v, kind_id, fach_id, std::nullopt, fragen()); });
  }
  std::string pfad(std::int64_t id) { return "/api/uebungen/" + std::to_string(id) + "/antworten"; }
  json antworten_zeilen() { return sql("SELECT uebung_id,nr,antwort,punkte,max,rueckmeldung FROM antworten ORDER BY id"); }
  json karten() { return sql("SELECT kind_id,fach_id,art,fremd,deutsch,quelle,hinweis,faellig FROM vokabeln ORDER BY id"); }
  // punkte is taken as JSON so that tests can send fractions like 1.5, as a model might.
  static json bewertung(const json& punkte, const json& rechtschreibung = json::array()) {
    return {{"punkte", punkte}, {"rueckmeldung", "Gut gemacht."}, {"rechtschreibung", rechtschreibung}};
  }
};

TEST_F(Bewerten, AuswahlOhneKi) {
  const std::int64_t id = uebung(1, 10);
  // The answer is stored trimmed, the no-break space included, but keeps its full stop and small
  // letter. The comparison ignores both, so "wien." matches "Wien".
  json u = erwarten(200, "POST", pfad(id), {{"nr", 1}, {"antwort", " \u00a0wien. "}});
  EXPECT_EQ(u["fragen"][0]["antwort"],
            json({{"antwort", "wien."}, {"max", 1}, {"nr", 1}, {"punkte", 1}, {"rueckmeldung", "Richtig!"}}));
  EXPECT_EQ(u["fragen"][0]["loesung"], "Wien");
  // The solution is sent only for questions already answered; the open one must not give it away.
  EXPECT_FALSE(u["fragen"][1].contains("loesung"));

  u = erwarten(200, "POST", pfad(id), {{"nr", 1}, {"antwort", "Graz"}});
  EXPECT_EQ(u["fragen"][0]["antwort"]["punkte"], 0);
  EXPECT_EQ(u["fragen"][0]["antwort"]["rueckmeldung"], "Leider nicht. Richtig ist: Wien");
  // The second answer replaced the first, so the question still has one row. The exercise stays
  // open because question 2 has no answer yet.
  EXPECT_EQ(antworten_zeilen().size(), 1u);
  EXPECT_TRUE(u["abgeschlossen"].is_null());
  EXPECT_TRUE(ki_anfragen().empty());
}

TEST_F(Bewerten, Fehler) {
  const std::int64_t id = uebung(1, 10);
  EXPECT_EQ(erwarten(400, "POST", pfad(id), {{"nr", 2}, {"antwort", " \t "}}), fehler("Bitte zuerst eine Antwort eingeben."));
  // The answer is empty here as well, yet the result is 404: the question is looked up before the
  // text is checked.
  EXPECT_EQ(erwarten(404, "POST", pfad(id), {{"nr", 99}, {"antwort", ""}}), fehler("Frage nicht gefunden"));
  EXPECT_EQ(erwarten(404, "POST", pfad(999), {{"nr", 1}, {"antwort", "x"}}), fehler("Übung nicht gefunden"));
  // Missing members and wrong types are refused as 422, apart from the 400 for a well-formed
  // request with an empty answer.
  for (const char* k : {R"({"nr":1})", R"({"antwort":"x"})", R"({"nr":"1","antwort":"x"})", R"({"nr":1,"antwort":3})"})
    EXPECT_EQ(los("POST", pfad(id), k).status, 422) << k;

  // a failing AI call stores nothing and makes no card
  ki.naechste(uebunghilfe::KI_PFAD, {503, R"({"fehler":"Der KI-Dienst macht gerade Pause."})"});
  // The service's 503 reaches the client as a 400 that carries the service's own text.
  EXPECT_EQ(erwarten(400, "POST", pfad(id), {{"nr", 2}, {"antwort", "Weil es so ist"}}),
            fehler("Der KI-Dienst macht gerade Pause."));
  EXPECT_TRUE(antworten_zeilen().empty());
  EXPECT_TRUE(karten().empty());
}

TEST_F(Bewerten, FreieAntwortDurchDieKiMitRechtschreibkarten) {
  const std::int64_t id = uebung(1, 10);
  // Only two of the six entries may become cards: the first, once trimmed, and the third, which
  // merely lacks its sentence. The five-word correction, the pair without a difference, the empty
  // correction and the entry that is no object are passed over, and none of them stops the entries
  // after it.
  ki_antwortet(bewertung(1.5, {{{"falsch", " weill "}, {"richtig", "weil"}, {"satz", "Er kam, weil es regnete."}},
                               {{"falsch", "das"}, {"richtig", "dass es so ist bitte"}, {"satz", "zu lang"}},
                               {{"falsch", "licht"}, {"richtig", "Licht"}},
                               {{"falsch", "gleich"}, {"richtig", "gleich"}},
                               {{"falsch", "x"}, {"richtig", ""}},
                               "kein Objekt"}));
  json u = erwarten(200, "POST", pfad(id), {{"nr", 2}, {"antwort", "  Weill das licht gestreut wird "}});
  // The 1.5 points of the reply are stored as 2, the same rounding as in the test of ki_punkte.
  EXPECT_EQ(u["fragen"][1]["antwort"], json({{"antwort", "Weill das licht gestreut wird"}, {"max", 2}, {"nr", 2},
                                             {"punkte", 2}, {"rueckmeldung", "Gut gemacht."}}));
  EXPECT_EQ(u["fragen"][1]["loesung"], "Streuung des Lichts");

  auto anfragen = ki_anfragen();
  ASSERT_EQ(anfragen.size(), 1u);
  EXPECT_EQ(anfragen[0].daten["schritt"], "bewerten");
  EXPECT_EQ(anfragen[0].daten["anfrage"]["max_tokens"], 4000);
  EXPECT_EQ(anfragen[0].daten["anfrage"]["system"],
            std::string(ki::ALLGEMEIN) + "\n\n" + std::string(uebungstexte::PROMPT_BEWERTEN));
  // The message is compared as exact text: one JSON object with sorted keys, holding the trimmed
  // answer beside the question, its solution, the grading notes and the maximum.
  EXPECT_EQ(anfragen[0].daten["anfrage"]["messages"][0]["content"],
            "{\"antwort_des_kindes\":\"Weill das licht gestreut wird\",\"bewertung\":\"2: Streuung 1: Licht 0: sonst\","
            "\"frage\":\"Warum ist der Himmel blau?\",\"hoechstpunkte\":2,\"loesung\":\"Streuung des Lichts\"}");

  // The entry without a sentence still yields a card, with an empty text in deutsch.
  EXPECT_EQ(karten(), json({{{"art", "rechtschreibung"}, {"deutsch", "Er kam, weil es regnete."}, {"faellig", "2026-03-10"},
                             {"fach_id", 10}, {"fremd", "weil"}, {"hinweis", "Geschrieben: weill"}, {"kind_id", 1},
                             {"quelle", "fehler"}},
                            {{"art", "rechtschreibung"}, {"deutsch", ""}, {"faellig", "2026-03-10"}, {"fach_id", 10},
                             {"fremd", "Licht"}, {"hinweis", "Geschrieben: licht"}, {"kind_id", 1}, {"quelle", "fehler"}}}));
}

TEST_F(Bewerten, EnglischeVokabelkarten) {
  const std::int64_t id = uebung(1, 11);
  // Only the first entry gives a card. The second leads to the same word went and adds no further
  // one, and the third lacks its German meaning, which a vocabulary card needs, unlike the
  // sentence of a spelling card.
  ki_antwortet(bewertung(2, {{{"falsch", "goed"}, {"richtig", "went"}, {"deutsch", "ging"}},
                             {{"falsch", "Went"}, {"richtig", "went"}, {"deutsch", "ging"}},
                             {{"falsch", "hause"}, {"richtig", "house"}}}));
  erwarten(200, "POST", pfad(id), {{"nr", 2}, {"antwort", "I goed home"}});
  EXPECT_EQ(ki_anfragen()[0].daten["anfrage"]["system"],
            std::string(ki::ALLGEMEIN) + "\n\n" + std::string(uebungstexte::PROMPT_BEWERTEN_ENGLISCH));
  EXPECT_EQ(karten(), json({{{"art", "vokabel"}, {"deutsch", "ging"}, {"faellig", "2026-03-10"}, {"fach_id", 11},
                             {"fremd", "went"}, {"hinweis", "Geschrieben: goed"}, {"kind_id", 1}, {"quelle", "fehler"}}}));

  // "English" in Ireland is the language of instruction: German prompt, spelling cards
  const std::int64_t irland = uebung(2, 20);
  ki_antwortet(bewertung(1, {{{"falsch", "colour"}, {"richtig", "color"}, {"satz", "Nice color."}}}));
  erwarten(200, "POST", pfad(irland), {{"nr", 2}, {"antwort", "colour"}});
  EXPECT_EQ(ki_anfragen()[1].daten["anfrage"]["system"],
            std::string(ki::ALLGEMEIN) + "\n\n" + std::string(uebungstexte::PROMPT_BEWERTEN));
  EXPECT_EQ(sql("SELECT art FROM vokabeln WHERE kind_id=2"), json({{{"art", "rechtschreibung"}}}));
}

TEST_F(Bewerten, NurAchtFehlerUndSchlussBeimErstenAbgelehntenKarte) {
  const std::int64_t id = uebung(1, 10);
  json zehn = json::array();
  // All ten entries are usable, so the eight cards below come from the limit alone, which keeps
  // the first ones and drops W9 and W10.
  for (int i = 1; i <= 10; ++i) zehn.push_back({{"falsch", "f" + std::to_string(i)}, {"richtig", "W" + std::to_string(i)}});
  ki_antwortet(bewertung(2, zehn));
  erwarten(200, "POST", pfad(id), {{"nr", 2}, {"antwort", "x"}});
  EXPECT_EQ(zahl("SELECT count(*) FROM vokabeln"), 8);
  EXPECT_EQ(zahl("SELECT count(*) FROM vokabeln WHERE fremd IN ('W9','W10')"), 0);

  // The middle entry's sentence of 401 characters is refused when the card is stored. That ends
  // the list: the card before it stays and the one after it is not tried, unlike unusable entries,
  // which are just skipped.
  ki_antwortet(bewertung(1, {{{"falsch", "a"}, {"richtig", "Vorher"}, {"satz", "s"}},
                             {{"falsch", "b"}, {"richtig", "Lang"}, {"satz", std::string(401, 'x')}},
                             {{"falsch", "c"}, {"richtig", "Nachher"}, {"satz", "s"}}}));
  json u = erwarten(200, "POST", pfad(id), {{"nr", 2}, {"antwort", "y"}});
  // A refused card does not touch the grade; the answer is stored and the request succeeds.
  EXPECT_EQ(u["fragen"][1]["antwort"]["punkte"], 1);
  EXPECT_EQ(zahl("SELECT count(*) FROM vokabeln WHERE fremd='Vorher'"), 1);
  EXPECT_EQ(zahl("SELECT count(*) FROM vokabeln WHERE fremd IN ('Lang','Nachher')"), 0);
}

TEST_F(Bewerten, AbschlussUndUebersicht) {
  const std::int64_t id = uebung(1, 10);
  erwarten(200, "POST", pfad(id), {{"nr", 1}, {"antwort", "Wien"}});
  ki_antwortet(bewertung(1));
  json u = erwarten(200, "POST", pfad(id), {{"nr", 2}, {"antwort", "Licht"}});
  ASSERT_TRUE(u["abgeschlossen"].is_string()) << u.dump();

  // answering again replaces the answer and keeps the moment of completion
  sql("UPDATE uebungen SET abgeschlossen='2026-03-10T08:00:00'");
  // Question 1 drops from 1 point to 0 with this answer, so the total below is 0 + 1 = 1 out of 1
  // + 2 = 3. The fixed time set just before makes a renewed completion time visible.
  u = erwarten(200, "POST", pfad(id), {{"nr", 1}, {"antwort", "Graz"}});
  EXPECT_EQ(u["abgeschlossen"], "2026-03-10T08:00:00");
  EXPECT_EQ(antworten_zeilen().size(), 2u);

  json liste = erwarten(200, "GET", "/api/kinder/1/uebungen")[0];
  json ue = erwarten(200, "GET", "/api/kinder/1/uebersicht")["uebungen"][0];
  EXPECT_EQ(liste["punkte"], 1);
  EXPECT_EQ(liste["max"], 3);
  EXPECT_EQ(liste["beantwortet"], 2);
  // The list of exercises and the overview must report the same values for these members.
  for (const char* k : {"id", "fach", "farbe", "erstellt", "abgeschlossen", "punkte", "max", "fragen"})
    EXPECT_EQ(ue[k], liste[k]) << k;
}

TEST_F(Bewerten, ZweiGleichzeitigeAntwortenWerdenEinmalBewertet) {
  const std::int64_t id = uebung(1, 10);
  // The replies differ, 2 points and 0, so the stored grade shows which one was used. The first is
  // held back to leave time for the second request to arrive.
  ki_antwortet(bewertung(2), 1000);
  ki_antwortet(bewertung(0));
  http::Antwort erste, zweite;
  std::thread a([&] { erste = los("POST", pfad(id), json({{"nr", 2}, {"antwort", "Streuung"}}).dump()); });
  // the second arrives while the first is with the AI
  while (ki_anfragen().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread b([&] { zweite = los("POST", pfad(id), json({{"nr", 2}, {"antwort", "Keine Ahnung"}}).dump()); });
  // Both results are written by the threads, so they may be read only after the joins.
  a.join();
  b.join();
  ASSERT_EQ(erste.status, 200) << erste.inhalt;
  ASSERT_EQ(zweite.status, 200) << zweite.inhalt;
  // The second request gets the finished result of the first, including the answer "Streuung". Its
  // own text is neither graded nor stored, and the AI is asked once.
  EXPECT_EQ(json::parse(zweite.inhalt), json::parse(erste.inhalt));
  EXPECT_EQ(json::parse(zweite.inhalt)["fragen"][1]["antwort"]["antwort"], "Streuung");
  EXPECT_EQ(ki_anfragen().size(), 1u);
  EXPECT_EQ(antworten_zeilen(), json({{{"antwort", "Streuung"}, {"max", 2}, {"nr", 2}, {"punkte", 2},
                                       {"rueckmeldung", "Gut gemacht."}, {"uebung_id", id}}}));

  // later answers are graded as usual
  json u = erwarten(200, "POST", pfad(id), {{"nr", 2}, {"antwort", "Keine Ahnung"}});
  // This call uses up the reply with 0 points that was queued at the start and not needed during
  // the overlap, so the same text that was passed over before is now graded and replaces the old
  // answer.
  EXPECT_EQ(u["fragen"][1]["antwort"]["punkte"], 0);
  EXPECT_EQ(ki_anfragen().size(), 2u);
}

}  // namespace
