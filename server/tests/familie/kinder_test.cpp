#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "familie.hpp"
#include "basis/prozess.hpp"

namespace {

using familie::Familie;
using json = nlohmann::json;

using KinderTest = Familie;

TEST_F(KinderTest, AnlegenMitStandardwertenUndStandardfaechern) {
  json k = erwarten(200, "POST", "/api/kinder", json::parse(R"({"name":"  Lena ","schulstufe":3})"));
  EXPECT_EQ(k, json::parse(R"({"farbe":"#c2366f","id":1,"land":"AT","modus":"auto","name":"Lena",
                               "region":"","schulstufe":3,"thema":"beere"})"));
  EXPECT_EQ(erwarten(200, "GET", "/api/kinder/1/faecher"), json::parse(R"([
    {"aktiv":1,"farbe":"#e5484d","id":1,"mit_bild":0,"name":"Deutsch"},
    {"aktiv":1,"farbe":"#3e63dd","id":2,"mit_bild":0,"name":"Englisch"},
    {"aktiv":1,"farbe":"#0b8173","id":3,"mit_bild":1,"name":"Mathematik"},
    {"aktiv":1,"farbe":"#46a758","id":4,"mit_bild":0,"name":"Sachunterricht"}])"));
  EXPECT_EQ(sql("SELECT group_concat(sortierung) AS s FROM (SELECT sortierung FROM faecher WHERE kind_id=1 "
                "ORDER BY id)")[0]["s"],
            "0,1,2,3");
  auto zeile = sql("SELECT uid,erstellt,archiviert FROM kinder")[0];
  EXPECT_EQ(zeile["uid"].get<std::string>().size(), 36u);
  EXPECT_EQ(zeile["erstellt"].get<std::string>().size(), 19u);
  EXPECT_EQ(zeile["archiviert"], 0);
}

TEST_F(KinderTest, AnlegenPrueftInDieserReihenfolgeUndSchreibtNichts) {
  const char* NAME = "Bitte einen Namen eingeben.";
  const char* STUFE = "Bitte die Schulstufe wählen.";
  const char* THEMA = "Unbekannte Farbwelt";
  const char* MODUS = "Unbekannte Darstellung";
  const char* LAND = "Dieses Land kennt Quarzmolch noch nicht.";
  struct Fall {
    const char* koerper;
    const char* meldung;
  } faelle[] = {
      {R"({"schulstufe":3})", NAME},
      {R"({"name":" \u00a0\u3000","schulstufe":3})", NAME},
      {R"({"name":5,"schulstufe":3})", NAME},
      {R"([1,2])", NAME},
      {R"({"name":"A"})", STUFE},
      {R"({"name":"A","schulstufe":2.0})", STUFE},
      {R"({"name":"A","schulstufe":"3"})", STUFE},
      {R"({"name":"A","schulstufe":null})", STUFE},
      {R"({"name":"A","schulstufe":18446744073709551615})", STUFE},
      {R"({"name":"A","schulstufe":9,"thema":"Beere"})", THEMA},
      {R"({"name":"A","schulstufe":3,"thema":" ozean"})", THEMA},
      {R"({"name":"A","schulstufe":9,"modus":"Hell"})", MODUS},
      {R"({"name":"A","schulstufe":3,"modus":"auto "})", MODUS},
      {R"({"name":"A","schulstufe":0})", STUFE},
      {R"({"name":"A","schulstufe":9,"land":"XX"})", STUFE},
      {R"({"name":"A","schulstufe":-1})", STUFE},
      {R"({"name":"A","schulstufe":3,"land":"XX"})", LAND},
      {R"({"name":"A","schulstufe":3,"land":"A T"})", LAND},
  };
  for (const auto& f : faelle) fehler(400, f.meldung, "POST", "/api/kinder", json::parse(f.koerper));
  EXPECT_EQ(zahl("SELECT count(*) FROM kinder"), 0);
  EXPECT_EQ(zahl("SELECT count(*) FROM faecher"), 0);
}

TEST_F(KinderTest, AnlegenLiestLandRegionThemaUndSprache) {
  json k = erwarten(200, "POST", "/api/kinder", json::parse(R"({"name":"B","schulstufe":7,"land":" ch ",
      "sprache":"it","region":"  CH-TI-abcdefghij  ","thema":"lagune","modus":"dunkel"})"));
  EXPECT_EQ(k["land"], "CH");
  EXPECT_EQ(k["region"], "CH-TI-abcdef");
  EXPECT_EQ(k["thema"], "lagune");
  EXPECT_EQ(k["farbe"], "#0a8f8f");
  EXPECT_EQ(k["modus"], "dunkel");
  json f = erwarten(200, "GET", "/api/kinder/" + k["id"].dump() + "/faecher");
  ASSERT_EQ(f.size(), 8u);
  EXPECT_EQ(f[7]["name"], "Geografia");
  EXPECT_EQ(f[7]["farbe"], "#0090ff");
  EXPECT_EQ(f[7]["mit_bild"], 1);

  struct Fall {
    const char* koerper;
    const char* schluessel;
    json wert;
  } faelle[] = {
      {R"({"name":"C","schulstufe":3,"thema":null})", "thema", "beere"},
      {R"({"name":"C","schulstufe":3,"land":5})", "land", "AT"},
      {R"({"name":"C","schulstufe":3,"land":"ie"})", "land", "IE"},
      {R"({"name":"C","schulstufe":3,"region":"   "})", "region", ""},
      // cut by characters, never inside a multi-byte sequence
      {R"({"name":"C","schulstufe":3,"region":"ÄÖÜäöüßéèêëïx"})", "region", "ÄÖÜäöüßéèêëï"},
      {R"({"name":"C","schulstufe":3,"modus":7})", "modus", "auto"},
  };
  for (const auto& fall : faelle) {
    json c = erwarten(200, "POST", "/api/kinder", json::parse(fall.koerper));
    EXPECT_EQ(c[fall.schluessel], fall.wert) << fall.koerper;
  }
  // a blank language gives the German-speaking Swiss list
  json ch = erwarten(200, "POST", "/api/kinder",
                     json::parse(R"({"name":"D","schulstufe":3,"land":"CH","sprache":" "})"));
  EXPECT_EQ(erwarten(200, "GET", "/api/kinder/" + ch["id"].dump() + "/faecher")[2]["name"], "NMG");
}

TEST_F(KinderTest, AnlegenOhneAlleFaecherHinterlaesstNichts) {
  // the last default subject fails: the child goes with it
  schreiben(
      "CREATE TRIGGER kein_sachunterricht BEFORE INSERT ON faecher WHEN NEW.name='Sachunterricht' "
      "BEGIN SELECT RAISE(ABORT,'nein'); END");
  fehler(500, store::DATENBANK_TEXT, "POST", "/api/kinder", {{"name", "Lena"}, {"schulstufe", 3}});
  EXPECT_EQ(zahl("SELECT count(*) FROM kinder"), 0);
  EXPECT_EQ(zahl("SELECT count(*) FROM faecher"), 0);
  schreiben("DROP TRIGGER kein_sachunterricht");
  EXPECT_EQ(erwarten(200, "POST", "/api/kinder", {{"name", "Lena"}, {"schulstufe", 3}})["name"], "Lena");
}

TEST_F(KinderTest, ListeNurNichtArchivierteNachId) {
  EXPECT_EQ(erwarten(200, "GET", "/api/kinder"), json::array());
  kind_neu({{"name", "Zoe"}, {"schulstufe", 1}});
  kind_neu({{"name", "Anna"}, {"schulstufe", 2}});
  kind_neu({{"name", "Max"}, {"schulstufe", 2}});
  schreiben("UPDATE kinder SET archiviert=1 WHERE name='Anna'");
  json liste = erwarten(200, "GET", "/api/kinder");
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0]["name"], "Zoe");
  EXPECT_EQ(liste[1]["name"], "Max");
  EXPECT_FALSE(liste[0].contains("uid"));
  EXPECT_FALSE(liste[0].contains("erstellt"));
  EXPECT_FALSE(liste[0].contains("archiviert"));
}

TEST_F(KinderTest, AendernSchrittFuerSchritt) {
  std::int64_t id = kind_neu({{"name", "Lena"}, {"schulstufe", 3}});
  std::string pfad = "/api/kinder/" + std::to_string(id);
  json k = erwarten(200, "PATCH", pfad, json{{"thema", "ozean"}});
  EXPECT_EQ(k["thema"], "ozean");
  EXPECT_EQ(k["farbe"], "#0b6bcb");
  EXPECT_EQ(erwarten(200, "PATCH", pfad, json{{"schulstufe", nullptr}})["schulstufe"], nullptr);
  EXPECT_EQ(erwarten(200, "PATCH", pfad, json{{"schulstufe", 5}})["schulstufe"], 5);
  EXPECT_EQ(erwarten(200, "PATCH", pfad, json{{"schulstufe", 9}})["schulstufe"], nullptr);
  EXPECT_EQ(erwarten(200, "PATCH", pfad, json::parse(R"({"schulstufe":4.0})"))["schulstufe"], nullptr);
  EXPECT_EQ(erwarten(200, "PATCH", pfad, json{{"name", ""}})["name"], "Lena");
  EXPECT_EQ(erwarten(200, "PATCH", pfad, json{{"name", 3}})["name"], "Lena");
  k = erwarten(200, "PATCH", pfad,
               json{{"name", " Lea "}, {"land", "de"}, {"region", " DE-BY "}, {"modus", "hell"}});
  EXPECT_EQ(k, json::parse(R"({"farbe":"#0b6bcb","id":1,"land":"DE","modus":"hell","name":"Lea",
                               "region":"DE-BY","schulstufe":null,"thema":"ozean"})"));
  // changing country or stage leaves the subjects alone
  EXPECT_EQ(zahl("SELECT count(*) FROM faecher WHERE kind_id=?", {id}), 4);
}

TEST_F(KinderTest, AendernAbgelehntSchreibtNichts) {
  std::int64_t id = kind_neu({{"name", "Lena"}, {"schulstufe", 3}});
  std::string pfad = "/api/kinder/" + std::to_string(id);
  json vorher = erwarten(200, "GET", "/api/kinder")[0];
  struct Fall {
    const char* koerper;
    const char* meldung;
  } faelle[] = {
      {R"({"name":"Neu","thema":"Xyz"})", "Unbekannte Farbwelt"},
      {R"({"name":"Neu","schulstufe":5,"region":"R","modus":"grell"})", "Unbekannte Darstellung"},
      {R"({"name":"Neu","schulstufe":5,"land":"XX","thema":"wald"})",
       "Dieses Land kennt Quarzmolch noch nicht."},
  };
  for (const auto& f : faelle) fehler(400, f.meldung, "PATCH", pfad, json::parse(f.koerper));
  EXPECT_EQ(erwarten(200, "GET", "/api/kinder")[0], vorher);
  // an unknown id: the checks run first, then 404
  fehler(404, "Kind nicht gefunden", "PATCH", "/api/kinder/999", json::object());
  fehler(400, "Dieses Land kennt Quarzmolch noch nicht.", "PATCH", "/api/kinder/999", json{{"land", "XX"}});
}

TEST_F(KinderTest, RouterAblehnungen) {
  struct Fall {
    http::Antwort antwort;
    int status;
  } faelle[] = {
      {rufen("GET", "/api/kinder/abc/faecher"), 400},
      {rufen("PATCH", "/api/kinder/abc", "{}"), 400},
      {rufen("PATCH", "/api/kinder/9223372036854775808", "{}"), 400},
      {rufen("PUT", "/api/kinder", "{}"), 405},
      {r.behandeln(testhilfe::anfrage("POST", "/api/kinder", R"({"name":"A","schulstufe":1})", "")), 415},
      {rufen("POST", "/api/kinder", "{nicht json"), 400},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(f.antwort.status, f.status) << f.antwort.inhalt;
    EXPECT_EQ(f.antwort.inhalt.find("fehler"), std::string::npos);
  }
  EXPECT_EQ(zahl("SELECT count(*) FROM kinder"), 0);
}

TEST_F(KinderTest, LoeschenEntferntZeilenUndSeitendateien) {
  std::int64_t id = kind_neu({{"name", "Lena"}, {"schulstufe", 6}});
  std::int64_t anderes = kind_neu({{"name", "Max"}, {"schulstufe", 6}});
  std::int64_t fach = zahl("SELECT min(id) FROM faecher WHERE kind_id=?", {id});
  auto quellen = ordner.pfad() / "quellen";
  std::filesystem::create_directories(quellen);
  for (const char* datei : {"a.jpg", "a-vorschau.jpg", "b.pdf", "b-vorschau.jpg", "c.jpg"})
    std::ofstream(quellen / datei) << "x";
  quelle_neu(id, fach, std::string("a.jpg"));
  quelle_neu(id, fach, std::string("b.pdf"));
  quelle_neu(id, nullptr, nullptr);
  quelle_neu(anderes, nullptr, std::string("c.jpg"));
  schreiben("INSERT INTO pruefungen(uid,kind_id,fach_id,datum,erstellt) VALUES(?,?,?,'2026-03-01','x')",
            {store::uid(), id, fach});
  schreiben("INSERT INTO uebungen(uid,kind_id,fach_id,fragen,erstellt) VALUES(?,?,?,'[]','x')",
            {store::uid(), id, fach});
  schreiben(
      "INSERT INTO vokabeln(kind_id,fremd,deutsch,faellig,erstellt) VALUES(?,'dog','Hund','2026-01-01','x')",
      {id});

  http::Antwort a = rufen("DELETE", "/api/kinder/" + std::to_string(id));
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.inhalt, "");
  for (const char* datei : {"a.jpg", "a-vorschau.jpg", "b.pdf", "b-vorschau.jpg"})
    EXPECT_FALSE(std::filesystem::exists(quellen / datei)) << datei;
  EXPECT_TRUE(std::filesystem::exists(quellen / "c.jpg"));
  for (const char* tabelle : {"faecher", "pruefungen", "quellen", "uebungen", "vokabeln"})
    EXPECT_EQ(zahl(std::string("SELECT count(*) FROM ") + tabelle + " WHERE kind_id=?", {id}), 0) << tabelle;
  EXPECT_EQ(zahl("SELECT count(*) FROM faecher WHERE kind_id=?", {anderes}), 8);
  fehler(404, "Kind nicht gefunden", "DELETE", "/api/kinder/" + std::to_string(id));
}

// Child processes of this one, running or ended but not reaped. The opener
// exits right after writing its file, so a run of it counts here until it
// has been reaped.
int kindprozesse() {
  int n = 0;
  DIR* d = opendir("/proc");
  if (!d) return 0;
  std::string ich = std::to_string(getpid());
  while (dirent* e = readdir(d)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string zeile;
    if (!std::getline(stat, zeile)) continue;
    auto klammer = zeile.rfind(')');
    if (klammer == std::string::npos) continue;
    std::istringstream rest(zeile.substr(klammer + 2));
    std::string zustand, eltern;
    rest >> zustand >> eltern;
    if (eltern == ich) ++n;
  }
  closedir(d);
  return n;
}

TEST_F(KinderTest, DatenZeigenOeffnetDenOrdnerUndRaeumtAuf) {
  auto skript = ordner.pfad() / "oeffner.sh";
  auto protokoll = ordner.pfad() / "geoeffnet.txt";
  std::ofstream(skript)
      << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$1/zwischen.txt\" && mv \"$1/zwischen.txt\" \""
      << protokoll.string() << "\"\n";
  std::filesystem::permissions(skript, std::filesystem::perms::owner_all);
  prozess::oeffner_setzen(skript.string());

  http::Antwort a =
      r.behandeln(testhilfe::anfrage("POST", "/api/einstellungen/daten/zeigen", "egal", "text/plain"));
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.inhalt, "");
  auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!std::filesystem::exists(protokoll) && std::chrono::steady_clock::now() < ende)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string inhalt;
  std::getline(std::ifstream(protokoll), inhalt);
  EXPECT_EQ(inhalt, "1|" + ordner.pfad().string());
  while (kindprozesse() > 0 && std::chrono::steady_clock::now() < ende)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(kindprozesse(), 0);

  // a program that cannot be started is no failure
  prozess::oeffner_setzen((ordner.pfad() / "fehlt").string());
  EXPECT_EQ(rufen("POST", "/api/einstellungen/daten/zeigen").status, 204);
  prozess::oeffner_setzen("");
}

}  // namespace
