#include "familie/laender.hpp"

#include "familie.hpp"

namespace {

using json = nlohmann::json;

TEST(StufenNamen, TabelleJeLandSpracheUndStufe) {
  struct Fall {
    const char* land;
    const char* sprache;
    int stufe;
    const char* klasse;
    const char* schulart;
  } faelle[] = {
      {"AT", "fr", 4, "4. Klasse", "Volksschule"},
      {"AT", "de", 5, "1. Klasse", "Mittelschule / Gymnasium"},
      {"AT", "de", 8, "4. Klasse", "Mittelschule / Gymnasium"},
      {"DE", "de", 5, "5. Klasse", "weiterführende Schule"},
      {"DE", "en", 4, "4. Klasse", "Grundschule"},
      {"CH", "fr", 1, "3P", "école primaire"},
      {"CH", "fr", 6, "8P", "école primaire"},
      {"CH", "fr", 7, "9e", "cycle d\u2019orientation"},
      {"CH", "fr", 8, "10e", "cycle d\u2019orientation"},
      {"CH", "it", 6, "6a classe", "scuola elementare"},
      {"CH", "it", 7, "1a media", "scuola media"},
      {"CH", "es", 1, "1. Klasse", "Primarschule"},
      {"CH", "de", 8, "2. Klasse", "Sekundarschule / Gymnasium"},
      {"LU", "fr", 1, "Cycle 2.1", "école fondamentale"},
      {"LU", "de", 4, "Cycle 3.2", "Grundschule"},
      {"LU", "en", 6, "Cycle 4.2", "Grundschule"},
      {"LU", "fr", 7, "7e", "lycée"},
      {"LU", "nl", 8, "6e", "Lycée"},
      {"BE", "fr", 2, "2e primaire", "école primaire"},
      {"BE", "fr", 8, "2e secondaire", "école secondaire"},
      {"BE", "de", 6, "6. Klasse", "Primarschule"},
      {"BE", "de", 7, "1. Klasse", "Sekundarschule"},
      {"BE", "en", 1, "1e leerjaar", "lagere school"},
      {"BE", "nl", 7, "1e jaar", "secundair onderwijs"},
      {"NL", "de", 1, "groep 3", "basisschool"},
      {"NL", "nl", 6, "groep 8", "basisschool"},
      {"NL", "nl", 7, "brugklas", "voortgezet onderwijs"},
      {"NL", "nl", 8, "klas 2", "voortgezet onderwijs"},
      {"FR", "fr", 1, "CP", "école élémentaire"},
      {"FR", "fr", 5, "CM2", "école élémentaire"},
      {"FR", "fr", 6, "6e", "collège"},
      {"FR", "fr", 8, "4e", "collège"},
      {"IT", "it", 5, "5\u00aa elementare", "scuola primaria"},
      {"IT", "it", 6, "1\u00aa media", "scuola secondaria di primo grado"},
      {"ES", "es", 6, "6\u00ba de Primaria", "Educación Primaria"},
      {"ES", "es", 7, "1\u00ba de ESO", "Educación Secundaria"},
      {"IE", "en", 1, "1st Class", "primary school"},
      {"IE", "en", 2, "2nd Class", "primary school"},
      {"IE", "en", 3, "3rd Class", "primary school"},
      {"IE", "en", 4, "4th Class", "primary school"},
      {"IE", "en", 7, "1st Year", "secondary school"},
      {"IE", "en", 8, "2nd Year", "secondary school"},
      {"at", "de", 3, "3", ""},
      {"XX", "de", 8, "8", ""},
  };
  for (const auto& f : faelle) {
    auto stufen = store::stufen_namen(f.land, f.sprache);
    ASSERT_EQ(stufen.size(), 8u);
    const auto& s = stufen[f.stufe - 1];
    EXPECT_EQ(s.stufe, f.stufe);
    EXPECT_EQ(s.klasse, f.klasse) << f.land << " " << f.sprache << " " << f.stufe;
    EXPECT_EQ(s.schulart, f.schulart) << f.land << " " << f.sprache << " " << f.stufe;
  }
}

using LaenderTest = familie::Familie;

TEST_F(LaenderTest, ListeInDerSpracheDerAnfrage) {
  json fr = erwarten(200, "GET", "/api/laender?lang=fr");
  ASSERT_EQ(fr.size(), 10u);
  std::string codes, stufen;
  for (const auto& l : fr) {
    codes += l["code"].get<std::string>() + " ";
    stufen += l["grundstufe"].dump() + " ";
    ASSERT_EQ(l["stufen"].size(), 8u);
  }
  EXPECT_EQ(codes, "AT DE CH LU BE NL FR IT ES IE ");
  EXPECT_EQ(stufen, "4 4 6 6 6 6 5 5 6 6 ");
  EXPECT_EQ(fr[2]["stufen"][0], json({{"klasse", "3P"}, {"schulart", "école primaire"}, {"stufe", 1}}));
  EXPECT_EQ(fr[2]["stufen"][6],
            json({{"klasse", "9e"}, {"schulart", "cycle d\u2019orientation"}, {"stufe", 7}}));
  EXPECT_EQ(fr[3]["stufen"][7]["klasse"], "6e");

  http::Anfrage a = testhilfe::anfrage("GET", "/api/laender");
  a.kopf.emplace("Accept-Language", "en-GB,en;q=0.9");
  json en = testhilfe::daten(r.behandeln(a));
  EXPECT_EQ(en[4]["stufen"][0],
            json({{"klasse", "1e leerjaar"}, {"schulart", "lagere school"}, {"stufe", 1}}));
  EXPECT_EQ(en[2]["stufen"][0]["klasse"], "1. Klasse");
  EXPECT_EQ(en[9]["stufen"][6]["klasse"], "1st Year");
  EXPECT_EQ(en[7]["stufen"][5]["klasse"], "1\u00aa media");
  EXPECT_EQ(en[8]["stufen"][6]["klasse"], "1\u00ba de ESO");

  json de = erwarten(200, "GET", "/api/laender?lang=de");
  EXPECT_EQ(de[4]["stufen"][6],
            json({{"klasse", "1. Klasse"}, {"schulart", "Sekundarschule"}, {"stufe", 7}}));
}

TEST_F(LaenderTest, SchulstufeFuerPromptsUndFachInfo) {
  std::int64_t k = kind_neu({{"name", "K"}, {"schulstufe", 6}});
  std::int64_t ohne = kind_neu({{"name", "O"}, {"schulstufe", 6}, {"land", "fr"}});
  erwarten(200, "PATCH", "/api/kinder/" + std::to_string(ohne), {{"schulstufe", nullptr}});
  std::int64_t be = kind_neu({{"name", "B"}, {"schulstufe", 7}, {"land", "BE"}});
  std::int64_t fach = zahl("SELECT id FROM faecher WHERE kind_id=? AND name='Biologie'", {k});
  schreiben("UPDATE kinder SET schulstufe=9 WHERE id=?", {be});
  mit(z, [&](db::Verbindung& v) {
    EXPECT_EQ(store::kind_schulstufe(v, k), "6 (2. Klasse, Mittelschule / Gymnasium, AT)");
    EXPECT_EQ(store::kind_schulstufe(v, ohne), std::nullopt);
    EXPECT_EQ(store::kind_schulstufe(v, 999), std::nullopt);
    EXPECT_EQ(store::kind_schulstufe(v, be), "9 (, BE)");
    EXPECT_EQ(store::fach_info(v, fach), std::make_pair(k, std::string("Biologie")));
    try {
      store::fach_info(v, 999);
      ADD_FAILURE();
    } catch (const store::Fehler& f) {
      EXPECT_EQ(f.text(), "Fach nicht gefunden");
    }
  });
  // in German, whatever the page language would be
  schreiben("UPDATE kinder SET schulstufe=7 WHERE id=?", {be});
  mit(z, [&](db::Verbindung& v) {
    EXPECT_EQ(store::kind_schulstufe(v, be), "7 (1. Klasse, Sekundarschule, BE)");
  });
}

}  // namespace
