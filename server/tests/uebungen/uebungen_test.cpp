/*
 * Tests how stored exercises are read, listed and deleted. The exercises and answers are written
 * straight through the store, without the AI, and then looked at through the routes. The thread
 * running through it is that a question's solution stays hidden until that very question is
 * answered.
 */
#include "uebungen/uebungen.hpp"

#include "uebungen/antworten.hpp"
#include "uebunghilfe.hpp"

namespace {

using json = nlohmann::json;

class Aufzeichnungen : public uebunghilfe::Uebungen {
 protected:
  void SetUp() override {
    Uebungen::SetUp();
    kind(1);
    fach(10, 1, "Geschichte");
  }
  // Every question carries hidden members whose texts occur nowhere else.
  static json fragen() {
    json f = json::array();
    for (int nr = 1; nr <= 3; ++nr) {
      const std::string n = std::to_string(nr);
      // Each hidden text carries its member and question number, so a find in the raw reply tells
      // which question leaked. With numbers of one digit no marker is the beginning of another.
      f.push_back({{"nr", nr},
                   {"typ", "kurzantwort"},
                   {"frage", "Frage " + n},
                   {"optionen", json::array()},
                   {"loesung", "GEHEIM-LOESUNG-" + n},
                   {"loesungsweg", "GEHEIM-WEG-" + n},
                   {"bewertung", "GEHEIM-MASSSTAB-" + n},
                   {"richtig", "GEHEIM-RICHTIG-" + n},
                   {"quelle", {nr}},
                   {"punkte", 2}});
    }
    return f;
  }
  std::int64_t anlegen(std::optional<std::int64_t> pruefung = std::nullopt) {
    return mit(z, [&](db::Verbindung& v) { return store::uebung_anlegen(v, 1, 10, pruefung, fragen()); });
  }
  // The maximum of 2 matches the points of each question in fragen().
  void beantworten(std::int64_t id, std::int64_t nr, std::int64_t punkte) {
    mit(z, [&](db::Verbindung& v) { store::antwort_speichern(v, id, nr, "A" + std::to_string(nr), punkte, 2, "gut"); });
  }
};

TEST_F(Aufzeichnungen, LoesungenErstNachDerAntwort) {
  const std::int64_t id = anlegen();
  const std::string pfad = "/api/uebungen/" + std::to_string(id);
  // Searches the raw text of the reply, so a solution is found wherever in the JSON it might turn
  // up.
  auto geheim_sichtbar = [](const std::string& text, int nr) {
    const std::string n = std::to_string(nr);
    return text.find("GEHEIM-LOESUNG-" + n) != std::string::npos || text.find("GEHEIM-WEG-" + n) != std::string::npos ||
           text.find("GEHEIM-MASSSTAB-" + n) != std::string::npos || text.find("GEHEIM-RICHTIG-" + n) != std::string::npos;
  };

  http::Antwort frisch = los("GET", pfad);
  ASSERT_EQ(frisch.status, 200);
  for (int nr = 1; nr <= 3; ++nr) EXPECT_FALSE(geheim_sichtbar(frisch.inhalt, nr)) << frisch.inhalt;
  json u = json::parse(frisch.inhalt);
  EXPECT_EQ(u["fragen"][0], json({{"nr", 1}, {"typ", "kurzantwort"}, {"frage", "Frage 1"}, {"optionen", json::array()},
                                  {"quelle", {1}}, {"punkte", 2}}));
  EXPECT_FALSE(u.contains("uid"));

  // Answers only the middle question; its neighbours on both sides must stay hidden.
  beantworten(id, 2, 1);
  http::Antwort danach = los("GET", pfad);
  EXPECT_FALSE(geheim_sichtbar(danach.inhalt, 1));
  EXPECT_FALSE(geheim_sichtbar(danach.inhalt, 3));
  json zwei = json::parse(danach.inhalt)["fragen"][1];
  // Once answered, the question is shown exactly as stored, hidden members included, with the
  // answer added.
  json erwartet = fragen()[1];
  erwartet["antwort"] = {{"antwort", "A2"}, {"max", 2}, {"nr", 2}, {"punkte", 1}, {"rueckmeldung", "gut"}};
  EXPECT_EQ(zwei, erwartet);
}

TEST_F(Aufzeichnungen, Liste) {
  const std::int64_t erste = anlegen();
  const std::int64_t zweite = anlegen();
  beantworten(zweite, 1, 2);
  beantworten(zweite, 3, 1);
  json liste = erwarten(200, "GET", "/api/kinder/1/uebungen");
  ASSERT_EQ(liste.size(), 2u);
  json neueste = liste[0];
  EXPECT_EQ(neueste["id"], zweite);
  neueste.erase("erstellt");
  // Points and maximum cover only the answered questions: 2 + 1 = 3 of 2 + 2 = 4, not of 6.
  EXPECT_EQ(neueste, json({{"abgeschlossen", nullptr}, {"beantwortet", 2}, {"fach", "Geschichte"}, {"fach_id", 10},
                           {"farbe", "#3e63dd"}, {"fragen", 3}, {"id", zweite}, {"max", 4}, {"punkte", 3}}));
  EXPECT_EQ(liste[1]["id"], erste);
  EXPECT_EQ(liste[1]["beantwortet"], 0);
  // Null rather than 0 sets an exercise without answers apart from one answered with no points.
  EXPECT_TRUE(liste[1]["punkte"].is_null());
  EXPECT_TRUE(liste[1]["max"].is_null());

  // With the two above this makes 60 exercises, of which the list returns the newest 50, from the
  // highest id down to that id minus 49.
  for (int i = 0; i < 58; ++i) anlegen();
  liste = erwarten(200, "GET", "/api/kinder/1/uebungen");
  ASSERT_EQ(liste.size(), 50u);
  EXPECT_EQ(liste[0]["id"], zahl("SELECT max(id) FROM uebungen"));
  EXPECT_EQ(liste[49]["id"], zahl("SELECT max(id) FROM uebungen") - 49);
  EXPECT_EQ(erwarten(200, "GET", "/api/kinder/999/uebungen"), json::array());
}

TEST_F(Aufzeichnungen, LoeschenUndPruefungWeg) {
  const std::int64_t p = pruefung(1, 10);
  const std::int64_t id = anlegen(p);
  const std::string pfad = "/api/uebungen/" + std::to_string(id);
  EXPECT_EQ(erwarten(200, "GET", pfad)["pruefung_id"], p);
  erwarten(204, "DELETE", "/api/pruefungen/" + std::to_string(p));
  // Deleting the exam only clears the link; the exercise itself remains.
  EXPECT_TRUE(erwarten(200, "GET", pfad)["pruefung_id"].is_null());

  beantworten(id, 1, 2);
  erwarten(204, "DELETE", pfad);
  // Deleting again also answers 204, so a repeated request is no error.
  erwarten(204, "DELETE", pfad);
  EXPECT_EQ(erwarten(404, "GET", pfad), fehler("Übung nicht gefunden"));
  // The answer saved above must go together with its exercise.
  EXPECT_EQ(zahl("SELECT count(*) FROM antworten"), 0);
  EXPECT_EQ(los("GET", "/api/uebungen/abc").status, 400);
}

}  // namespace
