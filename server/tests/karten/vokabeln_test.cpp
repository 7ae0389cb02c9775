#include "karten/vokabeln.hpp"

#include <gtest/gtest.h>

#include "kartenhilfe.hpp"

namespace {

using json = nlohmann::json;
using kartenhilfe::Karten;
using kartenhilfe::tag;

std::string wiederholt(const std::string& s, int n) {
  std::string aus;
  for (int i = 0; i < n; ++i) aus += s;
  return aus;
}

TEST_F(Karten, EinzelneKarteAnlegen) {
  kind(1);
  struct Fall {
    std::string ziel, koerper;
    int status;
    json antwort;
  } faelle[] = {
      {"/api/kinder/1/vokabeln?art=vokabel", R"({"fremd":"  victim ","deutsch":"Opfer"})", 200, {{"ignoriert", 0}, {"neu", 1}}},
      {"/api/kinder/1/vokabeln", R"({"fremd":"victim","deutsch":"anders"})", 200, {{"ignoriert", 1}, {"neu", 0}}},
      {"/api/kinder/1/vokabeln", R"({"fremd":"x"})", 400, {{"fehler", "Bitte beide Felder ausfüllen."}}},
      {"/api/kinder/1/vokabeln", R"({"fremd":" \u00a0 ","deutsch":"y","liste":null})", 400, {{"fehler", "Bitte beide Felder ausfüllen."}}},
      {"/api/kinder/1/vokabeln?art=rechtschreibung", R"({"fremd":"HAUS"})", 200, {{"ignoriert", 0}, {"neu", 1}}},
      {"/api/kinder/1/vokabeln?art=rechtschreibung", R"({"fremd":"haus","deutsch":null})", 200, {{"ignoriert", 0}, {"neu", 1}}},
      {"/api/kinder/1/vokabeln?art=Rechtschreibung", R"({"fremd":"haus","deutsch":"Haus"})", 200, {{"ignoriert", 0}, {"neu", 1}}},
      {"/api/kinder/1/vokabeln", "{\"fremd\":\"" + wiederholt("ü", 120) + "\",\"deutsch\":\"" + wiederholt("d", 400) + "\"}", 200, {{"ignoriert", 0}, {"neu", 1}}},
      {"/api/kinder/1/vokabeln", "{\"fremd\":\"" + wiederholt("ü", 121) + "\",\"deutsch\":\"d\"}", 400, {{"fehler", "Das ist zu lang für eine Karteikarte."}}},
      {"/api/kinder/1/vokabeln", "{\"fremd\":\"w\",\"deutsch\":\"" + wiederholt("d", 401) + "\"}", 400, {{"fehler", "Das ist zu lang für eine Karteikarte."}}},
      {"/api/kinder/99/vokabeln", R"({"fremd":"a","deutsch":"b"})", 500, {{"fehler", store::DATENBANK_TEXT}}},
  };
  for (const auto& f : faelle) {
    http::Antwort a = los("POST", f.ziel, f.koerper);
    EXPECT_EQ(a.status, f.status) << f.ziel << " " << f.koerper;
    EXPECT_EQ(testhilfe::daten(a), f.antwort) << f.koerper;
  }
  json victim = karte("victim");
  EXPECT_EQ(victim["deutsch"], "Opfer");
  EXPECT_EQ(victim["quelle"], "manuell");
  EXPECT_EQ(victim["faellig"], tag(0));
  EXPECT_EQ(karte("HAUS", "rechtschreibung")["deutsch"], "");
  EXPECT_EQ(karte("haus", "rechtschreibung")["deutsch"], "");
  EXPECT_EQ(karte("haus")["deutsch"], "Haus");
  EXPECT_EQ(sql("SELECT count(*) AS n FROM vokabeln")[0]["n"], 5);
}

TEST_F(Karten, AnfragenDieNichtPassen) {
  kind(1);
  EXPECT_EQ(los("POST", "/api/kinder/1/vokabeln", R"({"fremd":"a","deutsch":"b"})", "text/plain").status, 415);
  EXPECT_EQ(los("POST", "/api/kinder/1/vokabeln", R"({"fremd":5})").status, 422);
  EXPECT_EQ(los("POST", "/api/kinder/1/vokabeln", R"([])").status, 422);
  EXPECT_EQ(los("POST", "/api/kinder/x/vokabeln", R"({})").status, 400);
  EXPECT_EQ(los("GET", "/api/kinder/1/vokabeln?art=%FF").status, 400);
  // "liste" takes the list path even when empty and beside "fremd"
  http::Antwort a = los("POST", "/api/kinder/1/vokabeln", R"({"fremd":"a","deutsch":"b","liste":""})");
  EXPECT_EQ(testhilfe::daten(a), (json{{"ignoriert", 0}, {"neu", 0}}));
  EXPECT_TRUE(karte("a").is_null());
}

TEST_F(Karten, FehlerkarteFrischtVorhandeneAuf) {
  kind(1);
  fach(7, 1, "Englisch");
  struct Fall {
    std::string art, quelle, deutsch_vorher, deutsch_neu, quelle_danach, deutsch_danach;
  } faelle[] = {
      {"vokabel", "stoff", "gehen", "ging", "fehler", "gehen"},
      {"vokabel", "manuell", "gehen", "ging", "manuell", "gehen"},
      {"vokabel", "fehler", "gehen", "ging", "fehler", "gehen"},
      {"rechtschreibung", "stoff", "", "Er ging.", "fehler", "Er ging."},
      {"rechtschreibung", "manuell", "Sie ging.", "Er ging.", "manuell", "Sie ging."},
  };
  int nr = 0;
  for (const auto& f : faelle) {
    std::string wort = "went" + std::to_string(nr++);
    sql("INSERT INTO vokabeln(kind_id,fach_id,art,fremd,deutsch,quelle,hinweis,stufe,faellig,richtig,falsch,erstellt) "
        "VALUES(1,7,?,?,?,?,'alt',4,?,3,2,'2026-01-01T00:00:00')",
        {f.art, wort, f.deutsch_vorher, f.quelle, tag(9)});
    bool neu = mit(z, [&](db::Verbindung& v) {
      return store::vokabel_anlegen(v, 1, std::nullopt, f.art, " " + wort, f.deutsch_neu, "fehler",
                                    "Geschrieben: wnt", kartenhilfe::HEUTE);
    });
    EXPECT_FALSE(neu);
    json k = karte(wort, f.art);
    EXPECT_EQ(k["stufe"], 0) << wort;
    EXPECT_EQ(k["faellig"], tag(0)) << wort;
    EXPECT_EQ(k["hinweis"], "Geschrieben: wnt") << wort;
    EXPECT_EQ(k["quelle"], f.quelle_danach) << wort;
    EXPECT_EQ(k["deutsch"], f.deutsch_danach) << wort;
    EXPECT_EQ(k["fach_id"], 7);
    EXPECT_EQ(k["richtig"], 3);
    EXPECT_EQ(k["falsch"], 2);
  }
  // material for an existing word changes nothing
  json vorher = karte("went0");
  EXPECT_FALSE(mit(z, [&](db::Verbindung& v) {
    return store::vokabel_anlegen(v, 1, 7, "vokabel", "went0", "x", "stoff", "neu", kartenhilfe::HEUTE);
  }));
  EXPECT_EQ(karte("went0"), vorher);
}

TEST_F(Karten, FaecherFinden) {
  kind(1, "AT");
  kind(2, "IE");
  kind(3);
  kind(4);
  fach(11, 1, "English extra", 1);
  fach(12, 1, "Englisch", 2);
  fach(21, 2, "English extra", 1);
  fach(22, 2, "Englisch", 2);
  fach(31, 3, "Deutsch und Lesen", 3);
  fach(32, 3, "FRANÇAIS", 1);
  fach(41, 4, "français", 5);
  mit(z, [&](db::Verbindung& v) {
    EXPECT_EQ(store::englisch_fach(v, 1), 11);
    EXPECT_EQ(store::englisch_fach(v, 2), 22);
    EXPECT_EQ(store::englisch_fach(v, 3), std::nullopt);
    EXPECT_EQ(store::deutsch_fach(v, 3), 31);  // the capital Ç is not folded
    EXPECT_EQ(store::deutsch_fach(v, 4), 41);
    EXPECT_TRUE(store::ist_englisch(v, 11));
    EXPECT_FALSE(store::ist_englisch(v, 21));
    EXPECT_TRUE(store::ist_englisch(v, 22));
    EXPECT_FALSE(store::ist_englisch(v, 31));
    EXPECT_FALSE(store::ist_englisch(v, 999));
  });
  // new cards take that subject; without one they have none
  los("POST", "/api/kinder/1/vokabeln", R"({"fremd":"dog","deutsch":"Hund"})");
  los("POST", "/api/kinder/3/vokabeln", R"({"fremd":"dog","deutsch":"Hund"})");
  los("POST", "/api/kinder/3/vokabeln?art=rechtschreibung", R"({"fremd":"Hund"})");
  EXPECT_EQ(testhilfe::daten(los("GET", "/api/kinder/1/vokabeln"))["liste"][0]["fach"], "English extra");
  EXPECT_EQ(testhilfe::daten(los("GET", "/api/kinder/3/vokabeln"))["liste"][0]["fach"], nullptr);
  EXPECT_EQ(testhilfe::daten(los("GET", "/api/kinder/3/vokabeln?art=rechtschreibung"))["liste"][0]["fach"],
            "Deutsch und Lesen");
}

TEST_F(Karten, ListeUndZahlen) {
  kind(1);
  struct {
    const char* fremd;
    int stufe;
    std::string faellig;
  } karten[] = {{"cherry", 0, tag(0)}, {"Banana", 4, tag(0)}, {"apple", 5, tag(0)}, {"zebra", 6, tag(-1)},
                {"later", 0, tag(1)}};
  for (const auto& k : karten)
    sql("INSERT INTO vokabeln(kind_id,fremd,deutsch,stufe,faellig,erstellt) VALUES(1,?,'d',?,?,'2026-01-01T00:00:00')",
        {k.fremd, std::int64_t{k.stufe}, k.faellig});
  sql("INSERT INTO vokabeln(kind_id,art,fremd,deutsch,faellig,erstellt) VALUES(1,'rechtschreibung','Haus','',?,'x')",
      {tag(0)});
  json d = testhilfe::daten(los("GET", "/api/kinder/1/vokabeln"));
  std::vector<std::string> reihe;
  for (const auto& k : d["liste"]) reihe.push_back(k["fremd"]);
  EXPECT_EQ(reihe, (std::vector<std::string>{"zebra", "apple", "Banana", "cherry", "later"}));
  EXPECT_EQ(d["zahlen"], (json{{"faellig", 4}, {"gesamt", 5}, {"sicher", 2}}));
  std::vector<std::string> schluessel;
  for (const auto& [k, w] : d["liste"][0].items()) schluessel.push_back(k);
  EXPECT_EQ(schluessel, (std::vector<std::string>{"art", "deutsch", "erstellt", "fach", "faellig", "falsch", "fremd",
                                                  "hinweis", "id", "quelle", "richtig", "stufe"}));
  EXPECT_EQ(testhilfe::daten(los("GET", "/api/kinder/99/vokabeln")),
            (json{{"liste", json::array()}, {"zahlen", {{"faellig", 0}, {"gesamt", 0}, {"sicher", 0}}}}));
}

TEST_F(Karten, AendernUndLoeschen) {
  kind(1);
  los("POST", "/api/kinder/1/vokabeln", R"({"fremd":"dog","deutsch":"Hund"})");
  los("POST", "/api/kinder/1/vokabeln", R"({"fremd":"cat","deutsch":"Katze"})");
  const std::int64_t id = karte("dog")["id"];
  const std::string pfad = "/api/vokabeln/" + std::to_string(id);
  struct Fall {
    std::string koerper;
    int status;
    std::string fremd, deutsch;
  } faelle[] = {
      {R"({"deutsch":" der Hund "})", 204, "dog", "der Hund"},
      {R"({"fremd":"  ","deutsch":5})", 204, "dog", "der Hund"},
      {R"({"stufe":5})", 204, "dog", "der Hund"},
      {R"("dog")", 204, "dog", "der Hund"},
      {R"({"fremd":"cat","deutsch":"Kater"})", 500, "dog", "der Hund"},
      {"{\"fremd\":\"" + wiederholt("o", 500) + "\"}", 204, wiederholt("o", 500), "der Hund"},
  };
  for (const auto& f : faelle) {
    http::Antwort a = los("PATCH", pfad, f.koerper);
    EXPECT_EQ(a.status, f.status) << f.koerper;
    json k = sql("SELECT fremd,deutsch,stufe FROM vokabeln WHERE id=?", {id})[0];
    EXPECT_EQ(k["fremd"], f.fremd) << f.koerper;
    EXPECT_EQ(k["deutsch"], f.deutsch) << f.koerper;
    EXPECT_EQ(k["stufe"], 0);
  }
  EXPECT_EQ(los("PATCH", "/api/vokabeln/999", R"({"fremd":"x"})").status, 204);
  EXPECT_EQ(los("PATCH", pfad, "kein json").status, 400);
  EXPECT_EQ(los("DELETE", pfad).status, 204);
  EXPECT_TRUE(sql("SELECT * FROM vokabeln WHERE id=?", {id}).empty());
  EXPECT_EQ(los("DELETE", pfad).status, 204);
  // cards go with their child; a deleted subject only leaves them without one
  fach(5, 1, "Englisch");
  sql("UPDATE vokabeln SET fach_id=5");
  sql("DELETE FROM faecher WHERE id=5");
  EXPECT_EQ(karte("cat")["fach_id"], nullptr);
  sql("DELETE FROM kinder WHERE id=1");
  EXPECT_TRUE(sql("SELECT * FROM vokabeln").empty());
}

// A list whose later steps the store cannot take (a full disk: here the
// file may not grow) says how many cards it saved and that the same list
// again is safe; and it is: the second run adds only what was missing.
TEST_F(Karten, ListeBisDiePlatteVollIst) {
  kind(1);
  std::string liste;
  for (int i = 0; i < 1000; ++i) liste += "wort" + std::to_string(i) + " = Bedeutung " + std::to_string(i) + "\n";
  const json koerper = {{"liste", liste}};
  const std::int64_t seiten = sql("PRAGMA page_count")[0]["page_count"];
  // nothing stored at all: the store's own sentence
  sql("PRAGMA max_page_count=" + std::to_string(seiten));
  http::Antwort a = los("POST", "/api/kinder/1/vokabeln", koerper.dump());
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(testhilfe::daten(a), json({{"fehler", store::DATENBANK_TEXT}}));

  sql("PRAGMA max_page_count=" + std::to_string(seiten + 12));
  a = los("POST", "/api/kinder/1/vokabeln", koerper.dump());
  EXPECT_EQ(a.status, 400);
  const std::int64_t gespeichert = sql("SELECT count(*) AS n FROM vokabeln")[0]["n"];
  ASSERT_GT(gespeichert, 0);
  ASSERT_LT(gespeichert, 1000);
  EXPECT_EQ(testhilfe::daten(a),
            json({{"fehler", "Es ließ sich nicht alles speichern. Ist auf dem Gerät genug Platz frei? Neue Karten "
                             "gespeichert: " +
                                 std::to_string(gespeichert) +
                                 ". Dieselbe Liste kann gefahrlos nochmal hinzugefügt werden: Karten, die schon da "
                                 "sind, werden übersprungen."}}));

  sql("PRAGMA max_page_count=1000000");
  a = los("POST", "/api/kinder/1/vokabeln", koerper.dump());
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(testhilfe::daten(a), json({{"ignoriert", gespeichert}, {"neu", 1000 - gespeichert}}));
}

}  // namespace
