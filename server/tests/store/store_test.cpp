/*
 * Checks how query rows become JSON, how prepared statements and kept rows are reused, how
 * failures map to HTTP answers, and how mit and mit_sofort guard the one connection. The query
 * tests mostly run on a bare in-memory connection, while the tests of mit build a full state over
 * a database file in a temporary folder. Errors are followed from the store, where they are
 * store::Fehler, up to the status and JSON body that the router returns. The last test sends
 * requests through the router while the database files are changed on disk underneath it.
 */
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "basis/konfiguration.hpp"
#include "basis/protokoll.hpp"
#include "http/http.hpp"
#include "start/routen.hpp"
#include "store/store.hpp"
#include "testhilfe.hpp"

namespace {

using json = nlohmann::json;

// Each case is one SELECT expression and the single row it must give. JSON has no infinity and no
// bytes, so 9e999, which overflows a double, and blobs come back as null. A column ending in _json
// is parsed and loses that suffix, with null for anything unreadable; a column named just json
// stays text.
TEST(Zeilen, WerteNachSpeicherklasse) {
  auto v = db::im_speicher();
  struct Fall {
    const char* ausdruck;
    json erwartet;
  } faelle[] = {
      {"NULL AS x", {{"x", nullptr}}},
      {"2 AS x", {{"x", 2}}},
      {"9223372036854775807 AS x", {{"x", INT64_MAX}}},
      {"1.5 AS x", {{"x", 1.5}}},
      {"9e999 AS x", {{"x", nullptr}}},
      {"-9e999 AS x", {{"x", nullptr}}},
      {"X'00' AS x", {{"x", nullptr}}},
      {"'Grüße' AS x", {{"x", "Grüße"}}},
      {"CAST(X'4DFF78' AS TEXT) AS x", {{"x", "M\xEF\xBF\xBDx"}}},
      {"CAST(X'E282' AS TEXT) AS x", {{"x", "\xEF\xBF\xBD"}}},
      {"'[1,2]' AS liste_json", {{"liste", json::array({1, 2})}}},
      {"'kein json' AS liste_json", {{"liste", nullptr}}},
      {"'[1] 2' AS liste_json", {{"liste", nullptr}}},
      {"5 AS liste_json", {{"liste", nullptr}}},
      {"NULL AS liste_json", {{"liste", nullptr}}},
      {"'{}' AS _json", {{"", json::object()}}},
      {"'[1]' AS json", {{"json", "[1]"}}},
      {"1 AS a, 2 AS a", {{"a", 2}}},
      {"1.5 AS a, 2 AS b, NULL AS c, X'01' AS d", {{"a", 1.5}, {"b", 2}, {"c", nullptr}, {"d", nullptr}}},
  };
  // The size is asserted first because indexing a non-const empty array with 0 would append a null
  // instead of failing.
  for (const auto& f : faelle) {
    json z = store::zeilen(*v, std::string("SELECT ") + f.ausdruck);
    ASSERT_EQ(z.size(), 1u) << f.ausdruck;
    EXPECT_EQ(z[0], f.erwartet) << f.ausdruck;
  }
  // deeper than the reader's limit counts as unreadable
  std::string tief(200, '[');
  // The text is well-formed, 200 arrays one inside the other, so the null below can only come from
  // the nesting depth and not from a syntax error.
  tief += std::string(200, ']');
  EXPECT_EQ(store::zeilen(*v, "SELECT ? AS x_json", {store::Wert{tief}})[0]["x"], nullptr);
}

// Keys sort by byte value, so B (0x42) comes before _ (0x5F), a (0x61) and b, and names that
// differ only in case stay separate members. The serialized text is compared, since comparing
// parsed objects would not show the order.
TEST(Zeilen, SchluesselSortiertUndUngueltigesUtf8Ersetzt) {
  auto v = db::im_speicher();
  json z = store::zeilen(*v, "SELECT 1 AS b, 2 AS B, 3 AS a, 4 AS _, CAST(X'FF' AS TEXT) AS t");
  http::Antwort a = http::json_antwort(z);
  EXPECT_EQ(a.inhalt, "[{\"B\":2,\"_\":4,\"a\":3,\"b\":1,\"t\":\"\xEF\xBF\xBD\"}]");
}

TEST(Zeilen, ParameterUndFehler) {
  auto v = db::im_speicher();
  EXPECT_EQ(store::zeilen(*v, "SELECT ?1 AS a, ?2 AS b", {store::Wert{"x"}, store::Wert{nullptr}}),
            json::parse(R"([{"a":"x","b":null}])"));
  // A single parameter may be passed bare, without a list around it.
  EXPECT_EQ(store::zeilen(*v, "SELECT ? AS a", 7)[0]["a"], 7);
  EXPECT_EQ(store::zeilen(*v, "SELECT 1 WHERE 0"), json::array());
  try {
    // Two placeholders with one value must fail; otherwise the second would be read as NULL
    // without a sign. The caller gets the general database text, not SQLite's own message.
    store::zeilen(*v, "SELECT ?, ?", 1);
    FAIL();
  } catch (const store::Fehler& f) {
    EXPECT_EQ(f.status(), 500);
    EXPECT_EQ(f.text(), store::DATENBANK_TEXT);
  }
  try {
    // 1 = 0 is false, so the query gives no row. eine turns that into a 404 built from the given
    // word, where zeilen would return an empty array.
    store::eine(*v, "SELECT 1 WHERE ? = 0", 1, "Kind");
    FAIL();
  } catch (const store::Fehler& f) {
    EXPECT_EQ(f.status(), 404);
    EXPECT_EQ(f.text(), "Kind nicht gefunden");
  }
  EXPECT_THROW(store::zeilen(*v, "SELEKT"), store::Fehler);
}

TEST(Zeilen, WiederverwendeteAnweisungen) {
  auto v = db::im_speicher();
  store::ausfuehren(*v, "CREATE TABLE t(a INTEGER, b TEXT); INSERT INTO t VALUES(1,'x'),(2,'y'),(3,'z')");
  const std::string sql = "SELECT * FROM t WHERE a >= ? ORDER BY a";
  // The same text again and again: each use has only its own bindings.
  EXPECT_EQ(store::zeilen(*v, sql, 2).size(), 2u);
  EXPECT_EQ(store::zeilen(*v, sql, 1).size(), 3u);
  // The use just before bound 1. Without a value this must throw rather than answer with the three
  // rows of the earlier binding.
  EXPECT_THROW(store::zeilen(*v, sql), store::Fehler);
  EXPECT_EQ(store::zeilen(*v, sql, 3), json::parse(R"([{"a":3,"b":"z"}])"));

  // Lent twice at once (a query inside another one's loop): two statements.
  int rc = 0;
  sqlite3_stmt* a = v->ausleihen(sql, rc);
  sqlite3_stmt* b = v->ausleihen(sql, rc);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  // With 1 bound all three rows match, so a single step leaves the statement in the middle of its
  // result, which is the state the return has to clean up.
  sqlite3_bind_int(a, 1, 1);
  ASSERT_EQ(sqlite3_step(a), SQLITE_ROW);
  // Given back in the middle of its rows: reset, so no read stays open.
  v->zurueckgeben(a);
  v->zurueckgeben(b);
  // Asking about a after its return works only because the statement is kept and not finalized. A
  // statement still busy would hold a read open on the connection.
  EXPECT_FALSE(sqlite3_stmt_busy(a));
  EXPECT_EQ(v->ausleihen(sql, rc), a);
  EXPECT_EQ(sqlite3_bind_parameter_count(a), 1);
  EXPECT_EQ(sqlite3_step(a), SQLITE_DONE);  // its old binding is gone: a >= NULL holds for no row
  v->zurueckgeben(a);

  // A kept statement follows a change of the table.
  store::ausfuehren(*v, "ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 9");
  // The query selects *, so the row has to show the new column with its default 9, although the
  // statement was first prepared when the table had two columns.
  EXPECT_EQ(store::zeilen(*v, sql, 3), json::parse(R"([{"a":3,"b":"z","c":9}])"));

  // Far more texts than the store keeps: the rest are prepared each time.
  for (int i = 0; i < 600; ++i)
    ASSERT_EQ(store::zeilen(*v, "SELECT " + std::to_string(i) + " AS n")[0]["n"], i);
  EXPECT_EQ(store::zeilen(*v, "SELECT 599 AS n")[0]["n"], 599);
  // Text that does not compile yields no statement, and the reason is left in rc, so there is
  // nothing to give back.
  EXPECT_EQ(v->ausleihen("SELEKT", rc), nullptr);
  EXPECT_EQ(rc, SQLITE_ERROR);
}

// Kept rows follow every committed change, a change of the table itself
// included; a write transaction sees its own rows and a rollback never
// reaches the kept ones.
TEST(Zeilen, GemerkteFolgenJederAenderung) {
  testhilfe::Ordner o;
  auto v = db::oeffnen(o.pfad() / "merkwerk.db");
  // The query names the column wert itself, so the rename at the end of the test makes this very
  // text invalid.
  const std::string sql = "SELECT wert FROM einstellungen ORDER BY schluessel";
  auto werte = [&] {
    std::vector<std::string> aus;
    for (const auto& z : store::zeilen_gemerkt(*v, sql)) aus.push_back(z["wert"]);
    return aus;
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(werte(), L{});
  v->exec("INSERT INTO einstellungen(schluessel,wert) VALUES('a','1')");
  EXPECT_EQ(werte(), L{"1"});
  // The same call twice with no change between them: the repeated answer must equal the first.
  EXPECT_EQ(werte(), L{"1"});
  // The changes here go through exec on the connection and not through store::ausfuehren, so the
  // kept rows must notice writes that the store's own functions did not make.
  v->exec("UPDATE einstellungen SET wert='2'");
  EXPECT_EQ(werte(), L{"2"});

  v->exec("BEGIN");
  v->exec("INSERT INTO einstellungen(schluessel,wert) VALUES('b','3')");
  EXPECT_EQ(werte(), (L{"2", "3"}));
  v->exec("ROLLBACK");
  // Had the rows read inside the transaction been kept, the rolled back "3" would still appear
  // here.
  EXPECT_EQ(werte(), L{"2"});

  v->exec("ALTER TABLE einstellungen RENAME COLUMN wert TO inhalt");
  // Rows kept from before the rename would still be at hand, but the query no longer compiles, and
  // it must say so instead of answering from them.
  EXPECT_THROW(store::zeilen_gemerkt(*v, sql), store::Fehler);
}

// Trimming covers the no-break space U+00A0 as well. A string of blanks gives an empty string,
// which callers can tell from nullopt, the result for a missing member, a value that is no string,
// or a body that is no object.
TEST(Zeilen, TextLiestGetrimmteZeichenketten) {
  EXPECT_EQ(store::text(json{{"sprache", "  en\u00a0"}}, "sprache"), "en");
  EXPECT_EQ(store::text(json{{"sprache", "   "}}, "sprache"), "");
  EXPECT_EQ(store::text(json{{"sprache", 5}}, "sprache"), std::nullopt);
  EXPECT_EQ(store::text(json::object(), "sprache"), std::nullopt);
  EXPECT_EQ(store::text(json::array(), "sprache"), std::nullopt);
}

// The constraint message given to datenbank must not reach the body, which carries the general
// text; the other kinds show the text they were made with, and nicht_gefunden adds its own ending.
TEST(Fehler, AntwortenJeArt) {
  struct Fall {
    store::Fehler f;
    int status;
    const char* koerper;
  } faelle[] = {
      {store::Fehler::nicht_gefunden("Kind"), 404, R"({"fehler":"Kind nicht gefunden"})"},
      {store::Fehler::ungueltig("Bitte einen Namen eingeben."), 400, R"({"fehler":"Bitte einen Namen eingeben."})"},
      {store::Fehler::datenbank("UNIQUE constraint failed: kinder.uid"), 500,
       R"({"fehler":"Beim Speichern ist etwas schiefgegangen. Bitte nochmal versuchen."})"},
      {store::Fehler::unbefugt("nein"), 401, R"({"fehler":"nein"})"},
      {store::Fehler::verboten("nie"), 403, R"({"fehler":"nie"})"},
  };
  for (const auto& f : faelle) {
    http::Antwort a = http::fehler_antwort(f.f);
    EXPECT_EQ(a.status, f.status);
    EXPECT_EQ(a.typ, "application/json");
    EXPECT_EQ(a.inhalt, f.koerper);
  }
}

// Each round reads n and writes n + 1 in two statements, so two threads interleaving would both
// write the same number and lose one. 16 threads with 50 rounds each must end at exactly 800.
TEST(Mit, VieleThreadsVerlierenKeinenSchreibvorgang) {
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  mit(z, [](db::Verbindung& v) { store::ausfuehren(v, "CREATE TABLE zaehler(n INTEGER); INSERT INTO zaehler VALUES(0)"); });
  std::vector<std::thread> threads;
  std::atomic<int> fehler{0};
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // An exception leaving a thread's function would end the whole test program, so failures
        // are counted here and checked after the joins.
        try {
          mit(z, [](db::Verbindung& v) {
            store::Transaktion tx(v);
            auto n = store::zeilen(v, "SELECT n FROM zaehler")[0]["n"].get<std::int64_t>();
            store::ausfuehren(v, "UPDATE zaehler SET n=?", {store::Wert{n + 1}});
            tx.commit();
          });
        } catch (...) {
          ++fehler;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(fehler.load(), 0);
  EXPECT_EQ(mit(z, [](db::Verbindung& v) { return store::zeilen(v, "SELECT n FROM zaehler")[0]["n"].get<int>(); }),
            800);
}

TEST(Mit, SofortNurWennDieDatenbankFreiIst) {
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  testhilfe::Besetzt besetzt(z);
  bool gelaufen = false;
  // The function would return true and set the flag, so a false result together with the unset
  // flag shows that it was not run at all and did not wait for its turn.
  EXPECT_FALSE(mit_sofort(z, [&](db::Verbindung&) { return gelaufen = true; }));
  EXPECT_FALSE(gelaufen);
  // This also joins the holding thread, so the database is free once it returns and the next
  // attempt cannot meet it still busy.
  besetzt.freigeben();
  EXPECT_EQ(mit_sofort(z, [](db::Verbindung& v) { return store::zeilen(v, "SELECT 5 AS n")[0]["n"].get<int>(); }), 5);
  // Failures pass as with mit, and no transaction stays open.
  EXPECT_THROW(mit_sofort(z,
                          [](db::Verbindung& v) {
                            store::Transaktion t(v);
                            return store::zeilen(v, "SELECT * FROM nirgends");
                          }),
               store::Fehler);
  EXPECT_TRUE(mit(z, [](db::Verbindung& v) { return sqlite3_get_autocommit(v.getHandle()) != 0; }));
}

TEST(Mit, FehlschlagHinterlaesstKeineOffeneTransaktion) {
  testhilfe::Ordner o;
  Zustand z = testhilfe::zustand(o);
  // A store function that opens a transaction by hand and then fails.
  EXPECT_THROW(mit(z,
                   [](db::Verbindung& v) {
                     // BEGIN is sent as plain SQL, so no Transaktion object exists that could
                     // clean up when the exception passes; ending the transaction is left to mit.
                     store::ausfuehren(v, "BEGIN");
                     store::ausfuehren(v, "INSERT INTO einstellungen VALUES('a','1')");
                     throw std::runtime_error("kaputt");
                   }),
               store::Fehler);
  try {
    // An exception of a foreign type also arrives as store::Fehler, with the fixed internal text
    // in place of its own message.
    mit(z, [](db::Verbindung&) -> int { throw std::logic_error("unerwartet"); });
  } catch (const store::Fehler& f) {
    EXPECT_EQ(f.status(), 400);
    EXPECT_EQ(f.text(), store::INTERN_TEXT);
  }
  EXPECT_THROW(mit(z, [](db::Verbindung& v) { store::ausfuehren(v, "INSERT INTO nirgends VALUES(1)"); }),
               store::Fehler);
  bool autocommit = mit(z, [](db::Verbindung& v) { return sqlite3_get_autocommit(v.getHandle()) != 0; });
  EXPECT_TRUE(autocommit);
  // Autocommit alone would also be back after a commit. The count of 0 shows that the insert was
  // rolled back.
  EXPECT_EQ(mit(z, [](db::Verbindung& v) { return store::zeilen(v, "SELECT count(*) AS n FROM einstellungen"); })[0]["n"], 0);
}

// A database file deleted or replaced while the program runs takes no more
// changes: SQLite would go on committing into the open file, which nobody
// reads again, and answer success. Reads go on.
TEST(Mit, GeloeschteOderErsetzteDateiNimmtNichtsMehrAn) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    std::function<void(const fs::path&)> tun;
  } faelle[] = {
      {"gelöscht", [](const fs::path& db) { fs::remove(db); }},
      {"ersetzt",
       [](const fs::path& db) {
         // Copy and rename leave a file with the same content at the same path, but it is a
         // different file from the one SQLite holds open. Checking that the path exists would not
         // notice it.
         fs::copy_file(db, db.string() + ".neu");
         fs::rename(db.string() + ".neu", db);
       }},
      {"verschoben", [](const fs::path& db) { fs::rename(db, db.string() + ".weg"); }},
      // the log holds what the file does not yet: a log that is gone would
      // take new writes only until the next crash
      {"Log gelöscht", [](const fs::path& db) { fs::remove(db.string() + "-wal"); }},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    testhilfe::Ordner o;
    Zustand z = testhilfe::zustand(o);
    http::Routen r = routen(z);
    auto rufen = [&](const std::string& methode, const std::string& ziel, const std::string& koerper = "") {
      return r.behandeln(testhilfe::anfrage(methode, ziel, koerper));
    };
    // Ben is stored before the files are touched, so the later requests have an existing child to
    // read and to add cards to.
    http::Antwort a = rufen("POST", "/api/kinder", R"({"name":"Ben","schulstufe":3})");
    ASSERT_EQ(a.status, 200);
    const std::string kind = "/api/kinder/" + testhilfe::daten(a)["id"].dump();
    f.tun(o.pfad() / "merkwerk.db");

    ::setenv("MW_LOG", "1", 1);
    // The environment variable takes effect only when the configuration is read and the log set up
    // again, here and once more after it is removed, so that later tests log as before.
    protokoll::einrichten(konfiguration_lesen());
    testing::internal::CaptureStderr();
    const json weg = {{"fehler", store::DATEI_ERSETZT_TEXT}};
    a = rufen("POST", "/api/kinder", R"({"name":"Ida","schulstufe":3})");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(testhilfe::daten(a), weg);
    // a list import would count every refused card as skipped
    a = rufen("POST", kind + "/vokabeln", R"({"liste":"dog = Hund\ncat = Katze"})");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(testhilfe::daten(a), weg);
    const std::string log = testing::internal::GetCapturedStderr();
    ::unsetenv("MW_LOG");
    protokoll::einrichten(konfiguration_lesen());
    EXPECT_NE(log.find((o.pfad() / "merkwerk.db").string() + " ist gelöscht oder durch eine andere Datei ersetzt"),
              std::string::npos)
        << log;

    // One child means that Ben can still be read and that the refused Ida was not stored.
    a = rufen("GET", "/api/kinder");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(testhilfe::daten(a).size(), 1u);
    EXPECT_EQ(rufen("GET", kind + "/vokabeln").status, 200);
  }
}

}  // namespace
