/*
 * Tests how exercises are made from a child's released learning material with the help of the AI.
 * The first tests call the building blocks directly: the prompt texts, the filter for questions
 * that refer to a sheet, and the clean-up of the AI's answer. The others send requests through the
 * routes and then look at the reply, the rows in the database and what the fake AI service
 * received. Such a test first lays in the material and queues the AI's answer, because the request
 * uses up both.
 */
#include "uebungen/uebung_erzeugen.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "ki/ki_texte.hpp"
#include "uebungen/uebung_texte.hpp"
#include "uebungen/uebungen.hpp"
#include "uebunghilfe.hpp"

namespace {

using json = nlohmann::json;
using uebunghilfe::KI_PFAD;

// The sizes count bytes, not letters, so an umlaut in UTF-8 adds two. Any edit to a prompt that
// changes its length needs the new number here.
TEST(UebungTexte, Laengen) {
  EXPECT_EQ(uebungstexte::PROMPT_FRAGEN.size(), 1306u);
  EXPECT_EQ(uebungstexte::PROMPT_BEWERTEN.size(), 1009u);
  EXPECT_EQ(uebungstexte::PROMPT_BEWERTEN_ENGLISCH.size(), 760u);
}

TEST(Blattbezug, Faelle) {
  // The pairs mark the borders of the filter. Upper case counts, also for Ü, as do a no-break
  // space before the number and digits of other scripts. "Seiten" without a number, "Kleeblatt" as
  // part of a longer word and "markierte" beside "markiert" must not trigger it.
  struct Fall {
    const char* frage;
    bool trifft;
  } faelle[] = {
      {"Was steht auf Seite 3?", true},
      {"Was ist im Material abgebildet?", true},
      {"Löse Übung 5", true},
      {"Was zeigt das ÜBUNG7-Feld?", true},
      {"Lies Buchseite\u00a012 nach.", true},
      {"Was sagt Aussage 3?", true},
      {"Welche Wörter sind angekreuzt?", true},
      {"Was ist markiert?", true},
      {"Was steht auf dem ARBEITSBLATT?", true},
      {"Nummer \u0663 (eine arabisch-indische Ziffer)", true},
      {"Wie viele Seiten hat ein Würfel?", false},
      {"Was ist Blattgrün?", false},
      {"Materialien?", false},
      {"Wie heißt das Kleeblatt?", false},
      {"Welche Stellen sind markierte Fehler?", false},
      {"Warum ist die Aufgabe wichtig?", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(blattbezug().trifft(f.frage), f.trifft) << f.frage;
  // Both calls must return the same object, so the filter is not built anew for each question.
  EXPECT_EQ(&blattbezug(), &blattbezug());
}

// With a null solution the member is left out altogether, which stands for an AI answer without
// one.
json auswahl(const json& optionen, const json& loesung) {
  json f = {{"typ", "auswahl"}, {"frage", "Welche Stadt?"}, {"optionen", optionen}};
  if (!loesung.is_null()) f["loesung"] = loesung;
  return f;
}

TEST(FragenPruefen, Auswahl) {
  // A solution is matched loosely and replaced by the option's own wording: "berlin" becomes
  // "Berlin.". If it is missing or not a text, the first option is taken; a text that fits no
  // option drops the question. Exactly four options must be texts: the row with the 5 has five
  // entries but four texts and passes, while three or five texts fail.
  struct Fall {
    json frage;
    json loesung;  // null: dropped
  } faelle[] = {
      {auswahl({"Berlin.", "Paris", "Rom", "Wien"}, "berlin"), "Berlin."},
      {auswahl({"Graz", "Linz", "Salzburg", "Wien (Hauptstadt)"}, "Wien"), "Wien (Hauptstadt)"},
      {auswahl({"Graz", "Linz", "Salzburg", "Wien"}, nullptr), "Graz"},
      {auswahl({"Graz", "Linz", "Salzburg", "Wien"}, 7), "Graz"},
      {auswahl({"a", "b", 5, "c", "d"}, "d"), "d"},
      {auswahl({"a", "b", "c"}, "a"), nullptr},
      {auswahl({"a", "b", "c", "d", "e"}, "a"), nullptr},
      {auswahl({"a", "b", "c", "d"}, "x"), nullptr},
      {auswahl(json::array(), "a"), nullptr},
      {auswahl("a,b,c,d", "a"), nullptr},
  };
  for (const auto& f : faelle) {
    json r = fragen_pruefen({{"fragen", {f.frage}}});
    if (f.loesung.is_null()) {
      EXPECT_EQ(r, json::array()) << f.frage.dump();
      continue;
    }
    // Ends the test here if the question was dropped, so that r[0] below is not read from an empty
    // array.
    ASSERT_EQ(r.size(), 1u) << f.frage.dump();
    EXPECT_EQ(r[0]["loesung"], f.loesung) << f.frage.dump();
    // The options come back unchanged, even the number 5 that did not count as one.
    EXPECT_EQ(r[0]["optionen"], f.frage["optionen"]);
    EXPECT_EQ(r[0]["punkte"], 1);
  }
}

TEST(FragenPruefen, ArtenNummernUndAbfall) {
  // Three of the seven entries survive. Dropped are the empty and the missing question text, the
  // entry that is no object and the question about "Seite 3". Numbers 5, 7 and 9 become 1, 2 and
  // 3.
  json antwort = {{"fragen",
                   {{{"nr", 5}, {"typ", "Auswahl"}, {"frage", "Nenne ein Verb."}, {"punkte", 3}, {"extra", {1, 2}}},
                    {{"nr", 6}, {"frage", ""}},
                    {{"nr", 6}, {"typ", "kurzantwort"}},
                    "keine Frage",
                    {{"nr", 7}, {"typ", "rechnen"}, {"frage", "3 + 4?"}, {"loesung", "7"}, {"quelle", {2}}},
                    {{"nr", 8}, {"typ", "kurzantwort"}, {"frage", "Was steht auf Seite 3?"}},
                    {{"nr", 9}, {"typ", 4}, {"frage", " "}}}}};
  json r = fragen_pruefen(antwort);
  ASSERT_EQ(r.size(), 3u) << r.dump();
  // Without options "Auswahl" turns into a short answer, and the AI's 3 points are replaced by 2.
  // Members the check does not know, such as "extra", stay.
  EXPECT_EQ(r[0], json({{"nr", 1}, {"typ", "kurzantwort"}, {"frage", "Nenne ein Verb."}, {"punkte", 2}, {"extra", {1, 2}}}));
  EXPECT_EQ(r[1], json({{"nr", 2}, {"typ", "rechnen"}, {"frage", "3 + 4?"}, {"loesung", "7"}, {"quelle", {2}}, {"punkte", 2}}));
  EXPECT_EQ(r[2]["nr"], 3);
  // A text of one blank is not empty and passes, even with a number as its type.
  EXPECT_EQ(r[2]["frage"], " ");

  // An answer without a usable list gives an empty array instead of an exception, so callers need
  // to test only for emptiness.
  for (const json& leer : {json::object(), json({{"fragen", {}}}), json({{"fragen", "x"}}), json::array(), json()})
    EXPECT_EQ(fragen_pruefen(leer), json::array()) << leer.dump();

  json zwoelf = {{"fragen", json::array()}};
  // Questions without any type are accepted too, and a list of twelve is not cut.
  for (int i = 0; i < 12; ++i) zwoelf["fragen"].push_back({{"frage", "F" + std::to_string(i)}});
  EXPECT_EQ(fragen_pruefen(zwoelf).size(), 12u);
}

class Erzeugen : public uebunghilfe::Uebungen {
 protected:
  // The base set-up comes first, since the children and subjects are written to its database.
  // Subject 20 has the same name as subject 10 but belongs to the other child, so a mix-up by name
  // would show.
  void SetUp() override {
    Uebungen::SetUp();
    kind(1);
    kind(2);
    fach(10, 1, "Geografie");
    fach(11, 1, "Leer");
    fach(20, 2, "Geografie");
  }
  // Two pages of subject 10: the newer page's units come first, each page
  // in its own order; unreleased units and other subjects stay out.
  void stoff() {
    // Both pages get the same creation time from the helper, so only the higher id makes the
    // second one newer.
    std::int64_t alt = seite(1, 10);
    einheit(alt, "Alt", "Wien ist die Hauptstadt.");
    einheit(alt, "Unfertig", "geheim", 0, false);
    std::int64_t neu = seite(1, 10);
    // Inserted before "Erste" but with the higher sort value, so that insertion order and expected
    // order differ.
    einheit(neu, "Zweite", "Die Donau fließt durch Wien.", 2);
    einheit(neu, "Erste", "Österreich hat neun Bundesländer.", 1);
    // Subject 11 thus has a page but no released unit, which the error test relies on.
    einheit(seite(1, 11), "Fremd", "nicht dabei", 0, false);
    einheit(seite(2, 20), "Anderes Kind", "nicht dabei");
  }
  // Only questions 1 and 5 are usable: 2 has no text, 3 has two options instead of four, and 4
  // refers to the material. The numbers in "quelle" are those of the units in the request, so 3 is
  // "Wien ist die Hauptstadt.".
  json fragen_der_ki() {
    return {{"fragen",
             {{{"nr", 1},
               {"typ", "auswahl"},
               {"frage", "Was ist die Hauptstadt von Österreich?"},
               {"optionen", {"Graz", "Linz", "Wien", "Salzburg"}},
               {"loesung", "wien"},
               {"loesungsweg", "Weg-A"},
               {"bewertung", "Maßstab-A"},
               {"quelle", {3}}},
              {{"nr", 2}, {"typ", "kurzantwort"}},
              {{"nr", 3}, {"typ", "auswahl"}, {"frage", "Welcher Fluss?"}, {"optionen", {"Donau", "Inn"}}, {"loesung", "Donau"}},
              {{"nr", 4}, {"typ", "kurzantwort"}, {"frage", "Was zeigt das Material?"}, {"loesung", "x"}},
              {{"nr", 5},
               {"typ", "kurzantwort"},
               {"frage", "Durch welche Stadt fließt die Donau?"},
               {"loesung", "Lösung-B"},
               {"loesungsweg", "Weg-B"},
               {"bewertung", "2: Wien 1: fast 0: falsch"},
               {"quelle", {2}}}}}};
  }
};

TEST_F(Erzeugen, UebungAusFreigegebenemStoff) {
  stoff();
  ki_antwortet(fragen_der_ki());
  json u = erwarten(200, "POST", "/api/uebungen", {{"fach_id", 10}});

  std::vector<std::string> schluessel;
  // The JSON object yields its keys sorted, so this list pins the exact set of members; a new one
  // in the reply fails here until it is added.
  for (const auto& [k, w] : u.items()) schluessel.push_back(k);
  EXPECT_EQ(schluessel, (std::vector<std::string>{"abgeschlossen", "erstellt", "fach", "fach_id", "farbe", "fragen",
                                                  "id", "kind_id", "pruefung_id"}));
  EXPECT_EQ(u["fach"], "Geografie");
  EXPECT_EQ(u["farbe"], "#3e63dd");
  EXPECT_EQ(u["kind_id"], 1);
  EXPECT_TRUE(u["abgeschlossen"].is_null());
  EXPECT_TRUE(u["pruefung_id"].is_null());
  ASSERT_EQ(u["fragen"].size(), 2u) << u.dump();
  // Comparing the whole object also proves that solution, way and marking scale are absent.
  EXPECT_EQ(u["fragen"][0], json({{"nr", 1},
                                  {"typ", "auswahl"},
                                  {"frage", "Was ist die Hauptstadt von Österreich?"},
                                  {"optionen", {"Graz", "Linz", "Wien", "Salzburg"}},
                                  {"punkte", 1},
                                  {"quelle", {3}}}));
  EXPECT_EQ(u["fragen"][1]["nr"], 2);
  EXPECT_EQ(u["fragen"][1]["punkte"], 2);

  // stored whole: the solutions are there, only hidden from the view
  json gespeichert = json::parse(sql("SELECT fragen FROM uebungen")[0]["fragen"].get<std::string>());
  // The AI wrote "wien"; what is stored is the spelling of the option.
  EXPECT_EQ(gespeichert[0]["loesung"], "Wien");
  EXPECT_EQ(gespeichert[1]["loesungsweg"], "Weg-B");

  // the request: compact JSON text with sorted keys as the user message
  auto anfragen = ki_anfragen();
  ASSERT_EQ(anfragen.size(), 1u);
  const json& d = anfragen[0].daten;
  EXPECT_EQ(d["schritt"], "fragen");
  EXPECT_EQ(d["anfrage"]["max_tokens"], 16000);
  EXPECT_EQ(d["anfrage"]["system"], std::string(ki::ALLGEMEIN) + "\n\n" + std::string(uebungstexte::PROMPT_FRAGEN));
  // Compared as text, so key order and spacing count too. The numbers run on across the pages: 1
  // and 2 from the newer page, 3 from the older.
  EXPECT_EQ(d["anfrage"]["messages"][0]["content"],
            "{\"fach\":\"Geografie\",\"schon_gestellt\":[],\"wissen\":["
            "{\"art\":\"fakt\",\"inhalt\":\"Österreich hat neun Bundesländer.\",\"nr\":1,\"titel\":\"Erste\"},"
            "{\"art\":\"fakt\",\"inhalt\":\"Die Donau fließt durch Wien.\",\"nr\":2,\"titel\":\"Zweite\"},"
            "{\"art\":\"fakt\",\"inhalt\":\"Wien ist die Hauptstadt.\",\"nr\":3,\"titel\":\"Alt\"}]}");
}

// An exercise asked for before the demo is switched on, while the AI still
// works, is stored in the real file, not in the demo that is gone later.
TEST_F(Erzeugen, VorDerVorfuehrungBegonnenBleibtInDerDatei) {
  stoff();
  // The delay keeps the AI call open while the demo is switched on below.
  ki_antwortet(fragen_der_ki(), 2000);
  // Needs a thread of its own: a deferred call would start only at get(), and the loop below would
  // wait forever for the AI request.
  auto erzeugt = std::async(std::launch::async, [&] {
    return los("POST", "/api/uebungen", json{{"fach_id", 10}}.dump());
  });
  while (ki_anfragen().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(los("POST", "/api/einstellungen/vorfuehrung").status, 200);
  // Waits for the exercise while the demo is still on, so that it is saved during the demo and not
  // after it.
  http::Antwort a = erzeugt.get();
  EXPECT_EQ(a.status, 200) << a.inhalt;
  ASSERT_EQ(los("DELETE", "/api/einstellungen/vorfuehrung").status, 200);
  EXPECT_EQ(zahl("SELECT count(*) FROM uebungen WHERE fach_id=10"), 1);
}

TEST_F(Erzeugen, SchonGestelltSindDieFragenDerSechsNeuestenUebungen) {
  stoff();
  mit(z, [](db::Verbindung& v) {
    // Each exercise has two entries without a question text, a number and a bare string, which
    // must be skipped. Of the seven, the oldest with A1 and B1 falls out, leaving 6 × 2 = 12
    // texts, newest exercise first.
    for (int i = 1; i <= 7; ++i)
      store::uebung_anlegen(v, 1, 10, std::nullopt,
                            {{{"nr", 1}, {"frage", "A" + std::to_string(i)}}, {{"frage", 5}}, "x",
                             {{"nr", 2}, {"frage", "B" + std::to_string(i)}}});
    // The newest exercise of all, but of another subject: it must neither appear nor take one of
    // the six places.
    store::uebung_anlegen(v, 1, 11, std::nullopt, {{{"nr", 1}, {"frage", "anderes Fach"}}});
  });
  ki_antwortet({{"fragen", {{{"frage", "Neu?"}}}}});
  erwarten(200, "POST", "/api/uebungen", {{"fach_id", 10}});
  EXPECT_EQ(ki_inhalt(0)["schon_gestellt"],
            json({"A7", "B7", "A6", "B6", "A5", "B5", "A4", "B4", "A3", "B3", "A2", "B2"}));
}

TEST_F(Erzeugen, FehlerVorDerKi) {
  stoff();
  std::int64_t eigene = pruefung(1, 10);
  std::int64_t fremde = pruefung(2, 20);
  EXPECT_EQ(erwarten(400, "POST", "/api/uebungen", {{"fach_id", 11}}),
            fehler("Zu Leer ist noch kein Stoff freigegeben. Zuerst eine Seite fotografieren und freigeben."));
  EXPECT_EQ(erwarten(404, "POST", "/api/uebungen", {{"fach_id", 999}}), fehler("Fach nicht gefunden"));
  EXPECT_EQ(erwarten(404, "POST", "/api/uebungen", {{"fach_id", 10}, {"pruefung_id", 999}}),
            fehler("Prüfung nicht gefunden"));
  // An exam of the other child is answered just like one that does not exist.
  EXPECT_EQ(erwarten(404, "POST", "/api/uebungen", {{"fach_id", 10}, {"pruefung_id", fremde}}),
            fehler("Prüfung nicht gefunden"));
  // the subject comes first, the exam before the material
  EXPECT_EQ(erwarten(404, "POST", "/api/uebungen", {{"fach_id", 11}, {"pruefung_id", 999}}),
            fehler("Prüfung nicht gefunden"));
  // A missing or wrongly typed id is refused as 422, apart from the 404 for a well-formed id that
  // finds nothing.
  for (const char* k : {R"({})", R"({"fach_id":"10"})", R"({"fach_id":10,"pruefung_id":"1"})",
                        R"({"fach_id":1.5})"})
    EXPECT_EQ(los("POST", "/api/uebungen", k).status, 422) << k;
  // No AI answer has been queued up to here, because each of these requests must fail before the
  // AI is asked.
  EXPECT_TRUE(ki_anfragen().empty());
  EXPECT_EQ(zahl("SELECT count(*) FROM uebungen"), 0);

  ki_antwortet({{"fragen", {{{"frage", "Neu?"}}}}});
  // The unknown member "anders" does not make the request fail.
  json u = erwarten(200, "POST", "/api/uebungen", {{"fach_id", 10}, {"pruefung_id", eigene}, {"anders", true}});
  EXPECT_EQ(u["pruefung_id"], eigene);
}

TEST_F(Erzeugen, UnbrauchbareOderFehlendeAntwortLaesstNichtsZurueck) {
  stoff();
  const json keine = fehler(
      "Die KI hat keine brauchbaren Fragen geliefert. Bitte nochmal versuchen oder mehr Stoff freigeben.");
  // Each question fails for a different reason: no text, a solution "e" that is none of the
  // options, and a reference to the sheet.
  ki_antwortet({{"fragen",
                 {{{"typ", "kurzantwort"}, {"loesung", "ohne Text"}},
                  {{"typ", "auswahl"}, {"frage", "Welche?"}, {"optionen", {"a", "b", "c", "d"}}, {"loesung", "e"}},
                  {{"typ", "kurzantwort"}, {"frage", "Was steht auf dem Blatt?"}}}}});
  EXPECT_EQ(erwarten(400, "POST", "/api/uebungen", {{"fach_id", 10}}), keine);
  ki_antwortet({{"fragen", json::array()}});
  EXPECT_EQ(erwarten(400, "POST", "/api/uebungen", {{"fach_id", 10}}), keine);
  ki_antwortet({{"etwas", 1}});
  EXPECT_EQ(erwarten(400, "POST", "/api/uebungen", {{"fach_id", 10}}), keine);

  // a failing AI call answers its own message
  ki.naechste(KI_PFAD, {503, R"({"fehler":"Der KI-Dienst macht gerade Pause."})"});
  EXPECT_EQ(erwarten(400, "POST", "/api/uebungen", {{"fach_id", 10}}), fehler("Der KI-Dienst macht gerade Pause."));

  // Four attempts give four requests, so neither an unusable answer nor the 503 is followed by a
  // second try.
  EXPECT_EQ(ki_anfragen().size(), 4u);
  EXPECT_EQ(zahl("SELECT count(*) FROM uebungen"), 0);
  // the usage of each successful call is recorded all the same
  EXPECT_EQ(zahl("SELECT count(*) FROM ki_verbrauch WHERE schritt='fragen'"), 3);
}

}  // namespace
