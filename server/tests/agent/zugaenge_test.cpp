#include "agent/zugaenge.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <thread>

#include "basis/protokoll.hpp"
#include "testhilfe.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono;

Datum tag(int j, unsigned m, unsigned t) { return Datum{year{j}, month{m}, day{t}}; }

class Zugaenge : public ::testing::Test {
 protected:
  testhilfe::Ordner ordner;
  Zustand z = testhilfe::zustand(ordner);

  template <class F>
  auto db(F&& f) {
    return mit(z, std::forward<F>(f));
  }
  zugaenge::Neu neu(const std::vector<std::string>& rechte = {"read"},
                    std::optional<Datum> ablauf = std::nullopt, const std::string& art = "programm") {
    auto e = db([&](db::Verbindung& v) { return zugaenge::erzeugen(v, "Test", art, rechte, false, ablauf); });
    EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.fehlertext());
    return e.wert();
  }
  std::int64_t anzahl() {
    return db([](db::Verbindung& v) { return store::zeilen(v, "SELECT count(*) AS n FROM zugaenge")[0]["n"]; })
        .get<std::int64_t>();
  }
  std::optional<Zugang> pruefen(const std::string& k, Datum h = heute()) {
    return db([&](db::Verbindung& v) { return zugaenge::pruefen(v, k, h); });
  }
  http::Kopfzeilen bearer(const std::string& wert) {
    http::Kopfzeilen k;
    k.emplace("Authorization", wert);
    return k;
  }
};

TEST(Schluessel, FormKennungUndHash) {
  auto [k, kennung] = zugaenge::neuer_schluessel();
  EXPECT_TRUE(std::regex_match(k, std::regex("^qmk_[0-9a-f]{40}$"))) << k;
  EXPECT_EQ(kennung, k.substr(0, 12) + "…");
  EXPECT_NE(zugaenge::neuer_schluessel().first, k);
  // SHA-256 of "abc", after trimming
  EXPECT_EQ(zugaenge::hash("  abc\n"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Rechte, NurBekannteInTabellenordnung) {
  struct Fall {
    std::vector<std::string> ein;
    std::optional<std::string> aus;
  } faelle[] = {
      {{"vocabulary.write", "read", "read", "admin"}, "read,vocabulary.write"},
      {{"exam.write", "material.write", "read", "vocabulary.write"}, "read,material.write,exam.write,vocabulary.write"},
      {{" read"}, std::nullopt},
      {{"Read"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& f : faelle) {
    auto e = zugaenge::rechte_pruefen(f.ein);
    if (f.aus) {
      ASSERT_TRUE(e.ok());
      EXPECT_EQ(e.wert(), *f.aus);
    } else {
      ASSERT_FALSE(e.ok());
      EXPECT_EQ(e.fehlertext(), "Bitte mindestens ein Recht auswählen.");
    }
  }
}

TEST(Ablauf, TageUndGrenze) {
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  struct Fall {
    Datum heute;
    std::int64_t tage;
    std::optional<Datum> aus;
  } faelle[] = {
      {tag(2025, 1, 31), 30, tag(2025, 3, 2)},
      {tag(2025, 1, 31), 1, tag(2025, 2, 1)},
      {tag(2025, 1, 31), 0, std::nullopt},
      {tag(2025, 1, 31), -5, std::nullopt},
      {tag(2025, 1, 31), MAX, tag(9999, 12, 31)},
      {tag(2025, 1, 31), 40000000, tag(9999, 12, 31)},
      {tag(9999, 12, 30), 1, tag(9999, 12, 31)},
      {tag(9999, 12, 30), 2, tag(9999, 12, 31)},
  };
  for (const auto& f : faelle) EXPECT_EQ(zugaenge::ablauf_aus_tagen(f.heute, f.tage), f.aus) << f.tage;
}

TEST(Ablauf, UnlesbarGiltAlsAbgelaufen) {
  const Datum h = tag(2026, 5, 10);
  struct Fall {
    std::optional<std::string> ablauf;
    bool abgelaufen;
  } faelle[] = {
      {std::nullopt, false},      {"2026-05-10", false},  {"2026-05-11", false}, {"9999-12-31", false},
      {"2026-05-09", true},       {"01.01.2099", true},   {"2099-13-01", true},  {"2099-02-30", true},
      {"2099-01-01 ", true},      {"2099-01-01T00", true}, {"", true},           {"+2099-01-01", true},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(zugaenge::abgelaufen(f.ablauf, h), f.abgelaufen) << f.ablauf.value_or("NULL");
}

TEST_F(Zugaenge, ErzeugenSpeichertNurHashUndLiefertZeile) {
  auto e = db([](db::Verbindung& v) {
    return zugaenge::erzeugen(v, "  Testprogramm \u3000", "programm", {"vocabulary.write", "read"}, true,
                              tag(2030, 1, 2));
  });
  ASSERT_TRUE(e.ok());
  const auto& [zeile, k] = e.wert();
  EXPECT_TRUE(std::regex_match(k, std::regex("^qmk_[0-9a-f]{40}$")));
  std::set<std::string> schluessel;
  for (auto& [name, _] : zeile.items()) schluessel.insert(name);
  EXPECT_EQ(schluessel, (std::set<std::string>{"ablauf", "art", "erstellt", "heimnetz", "id", "kennung", "name",
                                               "rechte", "zuletzt"}));
  EXPECT_EQ(zeile["name"], "Testprogramm");
  EXPECT_EQ(zeile["art"], "programm");
  EXPECT_EQ(zeile["rechte"], json({"read", "vocabulary.write"}));
  EXPECT_EQ(zeile["heimnetz"], true);
  EXPECT_EQ(zeile["ablauf"], "2030-01-02");
  EXPECT_EQ(zeile["zuletzt"], nullptr);
  EXPECT_EQ(zeile["kennung"], k.substr(0, 12) + "…");
  EXPECT_TRUE(std::regex_match(zeile["erstellt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
  auto db_zeile = db([&](db::Verbindung& v) {
    return store::zeilen(v, "SELECT hash, rechte FROM zugaenge WHERE id=?", zeile["id"].get<std::int64_t>());
  });
  EXPECT_EQ(db_zeile[0]["hash"], zugaenge::hash(k));
  EXPECT_EQ(db_zeile[0]["rechte"], "read,vocabulary.write");
}

TEST_F(Zugaenge, NamenRegelnUndAblehnungenSchreibenNichts) {
  std::string lang(70, 'x');
  lang += "ä";
  auto e = db([&](db::Verbindung& v) { return zugaenge::erzeugen(v, lang, "programm", {"read"}, false, {}); });
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e.wert().zugang["name"], std::string(60, 'x'));
  // a cut never splits a UTF-8 sequence
  auto u = db([&](db::Verbindung& v) {
    return zugaenge::erzeugen(v, std::string(59, 'x') + "äö", "programm", {"read"}, false, {});
  });
  EXPECT_EQ(u.wert().zugang["name"], std::string(59, 'x') + "ä");

  const auto vorher = anzahl();
  struct Fall {
    std::string name;
    std::vector<std::string> rechte;
    std::string art;
    std::string text;
  } faelle[] = {
      {"   ", {"read"}, "programm", "Bitte einen Namen angeben, etwa „OpenClaw“ oder „Claude Code“."},
      {"\u00a0\t", {"read"}, "programm", "Bitte einen Namen angeben, etwa „OpenClaw“ oder „Claude Code“."},
      {"X", {" read"}, "programm", "Bitte mindestens ein Recht auswählen."},
      {"X", {}, "programm", "Bitte mindestens ein Recht auswählen."},
  };
  for (const auto& f : faelle) {
    auto r = db([&](db::Verbindung& v) { return zugaenge::erzeugen(v, f.name, f.art, f.rechte, false, {}); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehlertext(), f.text);
  }
  // a statement the database refuses answers with its own text
  auto r = db([](db::Verbindung& v) { return zugaenge::erzeugen(v, "X", "admin", {"read"}, false, {}); });
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.fehlertext().find("CHECK constraint failed"), std::string::npos) << r.fehlertext();
  EXPECT_EQ(anzahl(), vorher);
}

TEST(Kopf, BearerFormen) {
  const std::string k = "qmk_0123456789abcdef0123456789abcdef01234567";
  struct Fall {
    std::optional<std::string> wert;
    std::optional<std::string> schluessel;
  } faelle[] = {
      {std::nullopt, std::nullopt},
      {"Bearer " + k, k},
      {"Bearer    " + k + "   ", k},
      {"Bearer \t" + k + "\t", k},
      {"Bearer ", ""},
      {"bearer " + k, std::nullopt},
      {"Bearer\t" + k, std::nullopt},
      {"Bearer", std::nullopt},
      {"Basic " + k, std::nullopt},
      {"Bearer " + k + "ä", std::nullopt},
      {"Bearer " + k + "\x7f", std::nullopt},
      {"Bearer " + k + "\r", std::nullopt},
  };
  for (const auto& f : faelle) {
    http::Kopfzeilen kopf;
    if (f.wert) kopf.emplace("authorization", *f.wert);
    EXPECT_EQ(zugaenge::aus_kopf(kopf), f.schluessel) << f.wert.value_or("(keiner)");
  }
  // only the first Authorization header counts
  http::Kopfzeilen zwei;
  zwei.emplace("Authorization", "Basic x");
  zwei.emplace("AUTHORIZATION", "Bearer " + k);
  EXPECT_EQ(zugaenge::aus_kopf(zwei), std::nullopt);
}

TEST_F(Zugaenge, PruefenMitAblaufErsetzenUndWiderruf) {
  auto a = neu({"read", "material.write"});
  const auto id = a.zugang["id"].get<std::int64_t>();
  auto ok = pruefen(a.schluessel);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, id);
  EXPECT_EQ(ok->name, "Test");
  EXPECT_EQ(ok->kennung, a.zugang["kennung"]);
  EXPECT_EQ(ok->rechte, (std::vector<std::string>{"read", "material.write"}));
  EXPECT_FALSE(ok->heimnetz);
  EXPECT_TRUE(ok->darf("material.write"));
  EXPECT_FALSE(ok->darf("exam.write"));
  EXPECT_FALSE(ok->darf("Read"));
  auto zeile = db([&](db::Verbindung& v) { return zugaenge::eine(v, id); }).wert();
  EXPECT_TRUE((*zeile)["zuletzt"].is_string());

  // wrong lengths, prefixes and keys
  std::string k = a.schluessel;
  for (const std::string& falsch :
       {k.substr(0, 43), k + "0", "qmx_" + k.substr(4), std::string("qmk_") + std::string(40, '0'), std::string()})
    EXPECT_FALSE(pruefen(falsch)) << falsch.size();
  EXPECT_TRUE(pruefen("  " + k + "\n"));

  // expiry: today still valid, yesterday and unreadable days refused
  auto setzen = [&](store::Wert ablauf) {
    db([&](db::Verbindung& v) { store::ausfuehren(v, "UPDATE zugaenge SET ablauf=? WHERE id=?", {ablauf, id}); });
  };
  const Datum h = tag(2026, 5, 10);
  setzen(std::string("2026-05-10"));
  EXPECT_TRUE(pruefen(k, h));
  setzen(std::string("2026-05-09"));
  EXPECT_FALSE(pruefen(k, h));
  setzen(std::string("01.01.2099"));
  EXPECT_FALSE(pruefen(k, h));
  setzen(std::int64_t{20990101});
  EXPECT_FALSE(pruefen(k, h));
  setzen(nullptr);
  EXPECT_TRUE(pruefen(k, h));

  // heimnetz only for exactly 1
  db([&](db::Verbindung& v) { store::ausfuehren(v, "UPDATE zugaenge SET heimnetz=2 WHERE id=?", {id}); });
  EXPECT_FALSE(pruefen(k)->heimnetz);
  EXPECT_EQ((*db([&](db::Verbindung& v) { return zugaenge::eine(v, id); }).wert())["heimnetz"], false);

  // replacing keeps ablauf, clears zuletzt, refuses the old key at once
  setzen(std::string("2099-01-01"));
  auto e = db([&](db::Verbindung& v) { return zugaenge::ersetzen(v, id); });
  ASSERT_TRUE(e.ok());
  EXPECT_NE(e.wert().schluessel, k);
  EXPECT_EQ(e.wert().zugang["zuletzt"], nullptr);
  EXPECT_EQ(e.wert().zugang["ablauf"], "2099-01-01");
  EXPECT_EQ(e.wert().zugang["kennung"], e.wert().schluessel.substr(0, 12) + "…");
  EXPECT_FALSE(pruefen(k));
  EXPECT_TRUE(pruefen(e.wert().schluessel));

  ASSERT_TRUE(db([&](db::Verbindung& v) { return zugaenge::widerrufen(v, id); }).ok());
  EXPECT_FALSE(pruefen(e.wert().schluessel));
  EXPECT_TRUE(db([&](db::Verbindung& v) { return zugaenge::widerrufen(v, 999999); }).ok());
  auto weg = db([&](db::Verbindung& v) { return zugaenge::ersetzen(v, id); });
  ASSERT_FALSE(weg.ok());
  EXPECT_EQ(weg.fehlertext(), "Diesen Zugang gibt es nicht mehr.");
  EXPECT_FALSE(db([&](db::Verbindung& v) { return zugaenge::eine(v, id); }).wert().has_value());
}

// Repeated checks of one key answer from the rows kept since the last
// change; every change of the row is seen at once, and a change that was
// rolled back never is.
TEST_F(Zugaenge, PruefenSiehtJedeAenderungDerZeile) {
  auto a = neu({"read"});
  const auto id = a.zugang["id"].get<std::int64_t>();
  ASSERT_TRUE(pruefen(a.schluessel));
  ASSERT_TRUE(pruefen(a.schluessel));
  auto rechte = [&](const std::string& r) {
    db([&](db::Verbindung& v) { store::ausfuehren(v, "UPDATE zugaenge SET rechte=? WHERE id=?", {r, id}); });
  };
  rechte("read,exam.write");
  EXPECT_TRUE(pruefen(a.schluessel)->darf("exam.write"));
  rechte("read");
  EXPECT_FALSE(pruefen(a.schluessel)->darf("exam.write"));

  // read inside a transaction that changed the row, then rolled back
  auto innen = db([&](db::Verbindung& v) {
    store::Transaktion t(v);
    store::ausfuehren(v, "UPDATE zugaenge SET rechte='read,vocabulary.write', name='Neu' WHERE id=?", {id});
    return zugaenge::pruefen(v, a.schluessel, heute());
  });
  ASSERT_TRUE(innen);
  EXPECT_TRUE(innen->darf("vocabulary.write"));
  auto danach = pruefen(a.schluessel);
  ASSERT_TRUE(danach);
  EXPECT_FALSE(danach->darf("vocabulary.write"));
  EXPECT_EQ(danach->name, "Test");

  db([&](db::Verbindung& v) { store::ausfuehren(v, "DELETE FROM zugaenge WHERE id=?", {id}); });
  EXPECT_FALSE(pruefen(a.schluessel));
}

TEST_F(Zugaenge, ListeClaudeZuerstUndClaudeId) {
  EXPECT_FALSE(db([](db::Verbindung& v) { return zugaenge::claude_id(v); }));
  auto a = neu();
  auto c = neu({"read"}, std::nullopt, "claude");
  db([&](db::Verbindung& v) {
    store::ausfuehren(v, "UPDATE zugaenge SET erstellt='2020-01-01T00:00:00' WHERE id=?", {a.zugang["id"].get<std::int64_t>()});
    store::ausfuehren(v, "UPDATE zugaenge SET erstellt='2030-01-01T00:00:00' WHERE id=?", {c.zugang["id"].get<std::int64_t>()});
  });
  auto b = neu();
  auto l = db([](db::Verbindung& v) { return zugaenge::liste(v); });
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(l.wert().size(), 3u);
  EXPECT_EQ(l.wert()[0]["id"], c.zugang["id"]);
  EXPECT_EQ(l.wert()[1]["id"], a.zugang["id"]);
  EXPECT_EQ(l.wert()[2]["id"], b.zugang["id"]);
  for (const auto& zeile : l.wert()) EXPECT_EQ(zeile.find("hash"), zeile.end());
  EXPECT_EQ(db([](db::Verbindung& v) { return zugaenge::claude_id(v); }), c.zugang["id"].get<std::int64_t>());
  // an unreadable row ends the listing with a text
  db([&](db::Verbindung& v) { store::ausfuehren(v, "UPDATE zugaenge SET heimnetz='ja' WHERE id=?", {b.zugang["id"].get<std::int64_t>()}); });
  EXPECT_FALSE(db([](db::Verbindung& v) { return zugaenge::liste(v); }).ok());
}

TEST_F(Zugaenge, RechtPruefungAntwortet401Und403) {
  auto a = neu({"read"});
  struct Fall {
    std::optional<std::string> kopf;
    int status;
    std::string text;
  } faelle[] = {
      {std::nullopt, 401, agent::TEXT_UNBEFUGT_API},
      {"Bearer qmk_" + std::string(40, 'a'), 401, agent::TEXT_UNBEFUGT_API},
      {"bearer " + a.schluessel, 401, agent::TEXT_UNBEFUGT_API},
      {"Bearer " + a.schluessel, 403, "Dieser Schlüssel hat das Recht „material.write“ nicht."},
  };
  for (const auto& f : faelle) {
    http::Kopfzeilen kopf;
    if (f.kopf) kopf.emplace("Authorization", *f.kopf);
    try {
      agent::zugang_mit_recht(z, kopf, "material.write");
      ADD_FAILURE() << "keine Ablehnung";
    } catch (const store::Fehler& fe) {
      auto antwort = http::fehler_antwort(fe);
      EXPECT_EQ(antwort.status, f.status);
      EXPECT_EQ(json::parse(antwort.inhalt), json({{"fehler", f.text}}));
    }
  }
  EXPECT_EQ(agent::zugang_mit_recht(z, bearer("Bearer " + a.schluessel), "read").id, a.zugang["id"]);
  // the 403 still counts as use
  auto zeile = db([&](db::Verbindung& v) { return zugaenge::eine(v, a.zugang["id"].get<std::int64_t>()); });
  EXPECT_TRUE((*zeile.wert())["zuletzt"].is_string());
}

TEST_F(Zugaenge, SchluesselWederImProtokollNochInDateien) {
  ::setenv("MW_LOG", "1", 1);
  protokoll::einrichten(konfiguration_lesen());
  testing::internal::CaptureStderr();
  auto a = neu({"read"});
  const auto id = a.zugang["id"].get<std::int64_t>();
  pruefen(a.schluessel);
  agent::zugang_mit_recht(z, bearer("Bearer " + a.schluessel), "read");
  EXPECT_THROW(agent::zugang_mit_recht(z, bearer("Bearer " + a.schluessel), "exam.write"), store::Fehler);
  auto b = db([&](db::Verbindung& v) { return zugaenge::ersetzen(v, id); }).wert();
  db([&](db::Verbindung& v) { store::ausfuehren(v, "UPDATE zugaenge SET ablauf='2000-01-01' WHERE id=?", {id}); });
  pruefen(b.schluessel);
  db([&](db::Verbindung& v) { return zugaenge::widerrufen(v, id); });
  std::string log = testing::internal::GetCapturedStderr();
  ::unsetenv("MW_LOG");
  protokoll::einrichten(konfiguration_lesen());
  EXPECT_NE(log.find("Zugang " + std::to_string(id) + " ersetzt"), std::string::npos) << log;
  for (const auto& k : {a.schluessel, b.schluessel}) {
    EXPECT_EQ(log.find(k), std::string::npos);
    EXPECT_EQ(log.find(zugaenge::hash(k)), std::string::npos);
    for (const auto& datei : std::filesystem::recursive_directory_iterator(ordner.pfad())) {
      if (!datei.is_regular_file()) continue;
      std::ifstream ein(datei.path(), std::ios::binary);
      std::stringstream inhalt;
      inhalt << ein.rdbuf();
      EXPECT_EQ(inhalt.str().find(k), std::string::npos) << datei.path();
    }
  }
}

// A file the store no longer writes (replaced, or written over by another
// program) cannot take the key's `zuletzt`; the key still holds, reads go
// on, and writes get the store's own sentence.
TEST_F(Zugaenge, SchluesselGiltAuchWennZuletztNichtGespeichertWird) {
  auto a = neu({"read"});
  const auto db_pfad = ordner.pfad() / "merkwerk.db";
  std::filesystem::copy_file(db_pfad, ordner.pfad() / "neu.db");
  std::filesystem::rename(ordner.pfad() / "neu.db", db_pfad);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second: zuletzt would be written
  auto zg = agent::zugang(z, bearer("Bearer " + a.schluessel));
  ASSERT_TRUE(zg);
  EXPECT_EQ(zg->id, a.zugang["id"]);
  EXPECT_EQ(agent::zugang_mit_recht(z, bearer("Bearer " + a.schluessel), "read").id, a.zugang["id"]);
  EXPECT_EQ(anzahl(), 1);
  try {
    db([](db::Verbindung& v) { store::ausfuehren(v, "DELETE FROM zugaenge"); });
    ADD_FAILURE() << "geschrieben";
  } catch (const store::Fehler& f) {
    EXPECT_EQ(f.text(), store::DATEI_ERSETZT_TEXT);
  }
}

TEST(ZugangAusZeile, NurTexteUndEchtesWahr) {
  auto z = Zugang::aus_zeile(7, json{{"name", 5}, {"kennung", "qmk_1234…"}, {"rechte", {"read", 3, "exam.write"}},
                                     {"heimnetz", 1}});
  EXPECT_EQ(z.id, 7);
  EXPECT_EQ(z.name, "");
  EXPECT_EQ(z.kennung, "qmk_1234…");
  EXPECT_EQ(z.rechte, (std::vector<std::string>{"read", "exam.write"}));
  EXPECT_FALSE(z.heimnetz);
  EXPECT_TRUE(Zugang::aus_zeile(1, json{{"heimnetz", true}}).heimnetz);
  EXPECT_TRUE(Zugang::aus_zeile(1, json{{"rechte", "read"}}).rechte.empty());
}

}  // namespace
