#include "familie/faecher.hpp"

#include "familie.hpp"

namespace {

using familie::Familie;
using json = nlohmann::json;

// "*Name" marks a subject with mit_bild.
std::string als_text(const json& faecher) {
  std::string aus;
  for (const auto& f : faecher) {
    if (!aus.empty()) aus += ", ";
    aus += (f["mit_bild"] == 1 ? "*" : "") + f["name"].get<std::string>();
  }
  return aus;
}

std::string als_text(const std::vector<store::StandardFach>& liste) {
  std::string aus;
  for (const auto& f : liste) aus += (aus.empty() ? "" : ", ") + std::string(f.mit_bild ? "*" : "") + f.name;
  return aus;
}

const char* const AT_OBEN =
    "Deutsch, Englisch, *Mathematik, Biologie, *Chemie, *Physik, Geschichte, *Geographie";

using FaecherTest = Familie;

TEST_F(FaecherTest, StandardlistenJeLandSpracheUndStufe) {
  struct Fall {
    const char* land;
    const char* sprache;
    int stufe;
    const char* faecher;
  } faelle[] = {
      {"AT", "de", 4, "Deutsch, Englisch, *Mathematik, Sachunterricht"},
      {"AT", "de", 5, AT_OBEN},
      {"DE", "de", 1, "Deutsch, *Mathematik, Sachunterricht, Englisch"},
      {"DE", "de", 5, "Deutsch, Englisch, *Mathematik, Biologie, *Chemie, *Physik, Geschichte, *Erdkunde"},
      {"CH", "fr", 6,
       "Français, *Mathématiques, Allemand, Anglais, Sciences de la nature, *Sciences humaines et sociales"},
      {"CH", "fr", 7, "Français, *Mathématiques, Allemand, Anglais, *Sciences, Histoire, *Géographie"},
      {"CH", "it", 1, "Italiano, *Matematica, Tedesco, Francese, Ambiente"},
      {"CH", "it", 8, "Italiano, *Matematica, Tedesco, Francese, Inglese, *Scienze, Storia, *Geografia"},
      {"CH", "de", 6, "Deutsch, *Mathematik, NMG, Englisch, Französisch"},
      {"CH", "FR", 7,
       "Deutsch, *Mathematik, Englisch, Französisch, *Natur und Technik, Geschichte, *Geografie"},
      {"LU", "fr", 6, "Deutsch, Französisch, *Mathematik, Luxemburgisch, Sachunterricht"},
      {"LU", "de", 7, "Französisch, Deutsch, Englisch, *Mathematik, Biologie, Geschichte, *Geografie"},
      {"BE", "fr", 3,
       "Français, *Mathématiques, Éveil scientifique, *Éveil historique et géographique, Néerlandais"},
      {"BE", "fr", 7, "Français, *Mathématiques, Néerlandais, Anglais, *Sciences, Histoire, *Géographie"},
      {"BE", "de", 6, "Nederlands, *Wiskunde, Wereldoriëntatie, Frans"},
      {"BE", "nl", 8,
       "Nederlands, *Wiskunde, Frans, Engels, *Natuurwetenschappen, Geschiedenis, *Aardrijkskunde"},
      {"NL", "nl", 6, "Taal, *Rekenen, Spelling, Begrijpend lezen, Wereldoriëntatie, Engels"},
      {"NL", "nl", 7, "Nederlands, Engels, *Wiskunde, Biologie, Geschiedenis, *Aardrijkskunde, Frans, Duits"},
      {"FR", "fr", 5, "Français, *Mathématiques, Anglais, Sciences, *Histoire-géographie"},
      {"FR", "fr", 6,
       "Français, *Mathématiques, Anglais, *Histoire-géographie, SVT, *Physique-chimie, *Technologie, "
       "Espagnol"},
      {"IT", "it", 5, "Italiano, *Matematica, Inglese, Storia, *Geografia, Scienze"},
      {"IT", "it", 6, "Italiano, *Matematica, Inglese, Storia, *Geografia, *Scienze, *Tecnologia, Francese"},
      {"ES", "es", 6,
       "Lengua Castellana, *Matemáticas, Inglés, Ciencias de la Naturaleza, *Ciencias Sociales"},
      {"ES", "es", 7,
       "Lengua Castellana, *Matemáticas, Inglés, Biología y Geología, *Geografía e Historia, *Física y "
       "Química"},
      {"IE", "en", 6, "English, Irish, *Maths, History, *Geography, Science"},
      {"IE", "en", 7, "English, Irish, *Maths, *Science, History, *Geography, French"},
  };
  for (const auto& f : faelle) {
    std::int64_t id =
        kind_neu({{"name", "K"}, {"schulstufe", f.stufe}, {"land", f.land}, {"sprache", f.sprache}});
    json liste = erwarten(200, "GET", "/api/kinder/" + std::to_string(id) + "/faecher");
    EXPECT_EQ(als_text(liste), f.faecher) << f.land << " " << f.sprache << " " << f.stufe;
    for (std::size_t i = 0; i < liste.size(); ++i) EXPECT_EQ(liste[i]["farbe"], store::PALETTE[i % 10]);
  }
  // codes outside the ten (only other callers pass them) get the upper Austrian list
  for (const char* land : {"XX", "AUT", "", "at"})
    EXPECT_EQ(als_text(store::standard_faecher(land, "de", 1)), AT_OBEN);
}

TEST_F(FaecherTest, AnlegenAendernLoeschen) {
  std::int64_t k = kind_neu({{"name", "K"}, {"schulstufe", 3}});
  fehler(400, "Dieses Fach gibt es schon.", "POST", "/api/faecher", {{"kind_id", k}, {"name", " Deutsch "}});
  json deutsch = erwarten(200, "POST", "/api/faecher", {{"kind_id", k}, {"name", "deutsch"}});
  EXPECT_EQ(deutsch["farbe"], "#6c6c72");
  json latein = erwarten(200, "POST", "/api/faecher", {{"kind_id", k}, {"name", "Latein"}, {"mit_bild", 1}});
  EXPECT_EQ(
      latein,
      json({{"aktiv", 1}, {"farbe", "#6c6c72"}, {"id", latein["id"]}, {"mit_bild", 0}, {"name", "Latein"}}));
  json bild = erwarten(200, "POST", "/api/faecher",
                       {{"kind_id", k}, {"name", "Kunst"}, {"mit_bild", true}, {"farbe", "  #123456 "}});
  EXPECT_EQ(bild["mit_bild"], 1);
  EXPECT_EQ(bild["farbe"], "#123456");
  EXPECT_EQ(erwarten(200, "POST", "/api/faecher", {{"kind_id", k}, {"name", "Leer"}, {"farbe", ""}})["farbe"],
            "");
  // positions continue after the defaults 0 to 3
  EXPECT_EQ(sql("SELECT group_concat(sortierung) AS s FROM (SELECT sortierung FROM faecher WHERE kind_id=? "
                "ORDER BY id)",
                {k})[0]["s"],
            "0,1,2,3,4,5,6,7");

  fehler(400, "Kind fehlt", "POST", "/api/faecher", {{"name", "X"}});
  fehler(400, "Kind fehlt", "POST", "/api/faecher", {{"kind_id", "1"}, {"name", "X"}});
  fehler(400, "Bitte einen Namen eingeben.", "POST", "/api/faecher", {{"kind_id", k}, {"name", "  "}});
  fehler(404, "Kind nicht gefunden", "POST", "/api/faecher", {{"kind_id", 999999}, {"name", "X"}});

  std::string pfad = "/api/faecher/" + latein["id"].dump();
  EXPECT_EQ(erwarten(200, "PATCH", pfad, {{"aktiv", false}})["aktiv"], 0);
  EXPECT_EQ(erwarten(200, "PATCH", pfad, {{"aktiv", 1}})["aktiv"], 0);
  EXPECT_EQ(erwarten(200, "PATCH", pfad, {{"mit_bild", true}, {"name", " Latein 2 "}})["name"], "Latein 2");
  fehler(400, "Dieses Fach gibt es schon.", "PATCH", pfad, {{"name", "Mathematik"}, {"aktiv", true}});
  EXPECT_EQ(
      erwarten(200, "PATCH", pfad, json::object()),
      json(
          {{"aktiv", 0}, {"farbe", "#6c6c72"}, {"id", latein["id"]}, {"mit_bild", 1}, {"name", "Latein 2"}}));
  fehler(404, "Fach nicht gefunden", "PATCH", "/api/faecher/999999", json::object());

  // the list holds inactive subjects too, ordered by position
  json liste = erwarten(200, "GET", "/api/kinder/" + std::to_string(k) + "/faecher");
  EXPECT_EQ(als_text(liste),
            "Deutsch, Englisch, *Mathematik, Sachunterricht, deutsch, *Latein 2, *Kunst, Leer");
  EXPECT_EQ(erwarten(200, "GET", "/api/kinder/999/faecher"), json::array());

  // a subject with pages cannot go; its exams go with it
  std::int64_t mathe = zahl("SELECT id FROM faecher WHERE kind_id=? AND name='Mathematik'", {k});
  std::int64_t seite = quelle_neu(k, mathe, nullptr, "freigegeben");
  schreiben("INSERT INTO pruefungen(uid,kind_id,fach_id,datum,erstellt) VALUES(?,?,?,'2026-03-01','x')",
            {store::uid(), k, mathe});
  fehler(400,
         "Zu diesem Fach gibt es noch eine Stoffseite. Bitte diese zuerst löschen oder einem anderen Fach "
         "zuordnen.",
         "DELETE", "/api/faecher/" + std::to_string(mathe));
  std::int64_t zweite = quelle_neu(k, mathe, nullptr, "freigegeben");
  fehler(400,
         "Zu diesem Fach gibt es noch 2 Stoffseiten. Bitte diese zuerst löschen oder einem anderen Fach "
         "zuordnen.",
         "DELETE", "/api/faecher/" + std::to_string(mathe));
  schreiben("DELETE FROM quellen WHERE id IN (?,?)", {seite, zweite});
  EXPECT_EQ(rufen("DELETE", "/api/faecher/" + std::to_string(mathe)).status, 204);
  EXPECT_EQ(zahl("SELECT count(*) FROM pruefungen"), 0);
  EXPECT_EQ(rufen("DELETE", "/api/faecher/999999").status, 204);
}

}  // namespace
