/*
 * Checks how the database file is opened, brought up to schema version 8, locked and refused, and
 * how deletes spread through its tables. Most tests work in their own Ordner: they open a path
 * with db::oeffnen, or first craft an old or damaged file with roh_oeffnen and db::einrichten_bis
 * and then let db::oeffnen take over. A connection from db::oeffnen holds its file exclusively, so
 * the tests close one, by scope or reset, before the file is opened afresh. Working folder, umask
 * and environment are shared by the whole process, and the tests that change them put back what
 * later tests rely on.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "basis/konfiguration.hpp"
#include "store/db.hpp"
#include "store/store.hpp"
#include "testhilfe.hpp"

namespace {

using testhilfe::Ordner;

// Reads the number SQLite keeps in the file header; the schema steps use it to record how far a
// file has come.
int version(db::Verbindung& v) { return v.execAndGet("PRAGMA user_version").getInt(); }

// Joins the column names with commas in table order, so a comparison also catches a moved column.
// The table name is pasted into the SQL, which suits the fixed names used here.
std::string spalten(db::Verbindung& v, const std::string& tabelle) {
  return v.execAndGet("SELECT group_concat(name) FROM pragma_table_info('" + tabelle + "')").getString();
}

// Opens or creates a file without running the schema steps that db::oeffnen runs. Tests use it to
// leave a file at an older version, or to look at one without upgrading it.
std::unique_ptr<db::Verbindung> roh_oeffnen(const std::filesystem::path& p) {
  return std::make_unique<db::Verbindung>(p.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
}

TEST(Datenbank, NeueDateiHatDasGanzeSchema) {
  Ordner o;
  // Neither a nor b exists yet, so opening has to create both folders.
  auto v = db::oeffnen(o.pfad() / "a" / "b" / "merkwerk.db");
  EXPECT_EQ(version(*v), 8);
  EXPECT_EQ(v->execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(v->execAndGet("PRAGMA foreign_keys").getInt(), 1);
  EXPECT_EQ(v->execAndGet("PRAGMA busy_timeout").getInt(), 5000);
  EXPECT_EQ(v->execAndGet("PRAGMA locking_mode").getString(), "exclusive");
  // The inner query sorts first because group_concat joins rows in the order they reach it.
  EXPECT_EQ(v->execAndGet("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                          "WHERE type='table' ORDER BY name)")
                .getString(),
            "antworten einheiten einstellungen faecher geraete ki_verbrauch kinder pruefungen "
            "quellen uebungen vokabeln zugaenge");
  // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have no SQL text, so this condition
  // leaves just those created by a statement.
  EXPECT_EQ(v->execAndGet("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE "
                          "type='index' AND sql NOT NULL ORDER BY name)")
                .getString(),
            "einheiten_quelle,pruefungen_kind_datum,quellen_kind,vokabeln_faellig");
  // The lists are in exact column order. A column added by a later step stands at the end, as land
  // and region do in kinder.
  struct Fall {
    const char* tabelle;
    const char* spalten;
  } faelle[] = {
      {"kinder", "id,uid,name,schulstufe,farbe,archiviert,erstellt,thema,modus,land,region"},
      {"faecher", "id,uid,kind_id,name,farbe,mit_bild,sortierung,aktiv"},
      {"pruefungen", "id,uid,kind_id,fach_id,art,datum,themen,notiz,erstellt"},
      {"quellen",
       "id,uid,kind_id,fach_id,pruefung_id,titel,dateiname,datei,text,ocr_sicherheit,seitentyp,"
       "status,fehler,ki,erstellt,geaendert"},
      {"einheiten", "id,quelle_id,art,titel,inhalt,beleg,beleg_gefunden,freigegeben,sortierung"},
      {"uebungen", "id,uid,kind_id,fach_id,pruefung_id,fragen,erstellt,abgeschlossen"},
      {"antworten", "id,uebung_id,nr,antwort,punkte,max,rueckmeldung,erstellt"},
      {"ki_verbrauch", "id,zeit,schritt,modell,eingabe,ausgabe,kosten_usd"},
      {"einstellungen", "schluessel,wert"},
      {"geraete", "id,name,token_hash,erstellt,zuletzt"},
      {"vokabeln",
       "id,kind_id,fach_id,art,fremd,deutsch,quelle,hinweis,stufe,faellig,richtig,falsch,erstellt"},
      {"zugaenge", "id,name,art,hash,kennung,rechte,heimnetz,erstellt,zuletzt,ablauf"},
  };
  for (const auto& f : faelle) EXPECT_EQ(spalten(*v, f.tabelle), f.spalten) << f.tabelle;

  // SQLite keeps the CREATE statement as written, comments included, so a text inside it can be
  // searched. instr gives a position from 1 or 0 for no match, and the comparison turns that into
  // 1 or 0. The text goes between single quotes and must not contain one.
  auto sql_hat = [&](const char* tabelle, const char* text) {
    return v->execAndGet(std::string("SELECT instr(sql, '") + text +
                         "') > 0 FROM sqlite_master WHERE name='" + tabelle + "'")
        .getInt();
  };
  EXPECT_EQ(sql_hat("faecher", "Foto der Seite zusätzlich an die KI schicken (Formeln, Skizzen, Karten)"), 1);
  EXPECT_EQ(sql_hat("quellen", "Ergebnis der KI (Aufgaben, Themen, Unsicheres) als JSON"), 1);

  // Folders created by the program are private.
  struct stat st{};
  ASSERT_EQ(::stat((o.pfad() / "a").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode carries beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((o.pfad() / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The due-card query and a child's exam list walk our own indexes; they are
// not a numbered step, so the file keeps version 8, and opening again finds
// them in place.
TEST(Datenbank, EigeneIndexeOhneNeueVersion) {
  Ordner o;
  auto pfad = o.pfad() / "merkwerk.db";
  struct Fall {
    const char* name;
    const char* sql;
    const char* abfrage;
    bool in_ordnung;  // the index gives the order: nothing to sort
  } faelle[] = {
      {"vokabeln_faellig", "CREATE INDEX vokabeln_faellig ON vokabeln(kind_id, art, stufe, faellig)",
       "SELECT id,art,fremd,deutsch,stufe,quelle,hinweis FROM vokabeln "
       "WHERE kind_id=? AND art=? AND faellig<=? ORDER BY stufe, faellig, random() LIMIT ?",
       false},
      {"pruefungen_kind_datum", "CREATE INDEX pruefungen_kind_datum ON pruefungen(kind_id, datum)",
       "SELECT p.id,p.kind_id,p.fach_id,f.name AS fach,f.farbe,p.art,p.datum,p.themen AS themen_json,p.notiz "
       "FROM pruefungen p JOIN faecher f ON f.id=p.fach_id WHERE p.kind_id=? ORDER BY p.datum",
       true},
  };
  // The first pass creates the file, the second opens what the first left behind. v ends with each
  // pass and so releases the lock before the next opening.
  for (int mal = 0; mal < 2; ++mal) {
    auto v = db::oeffnen(pfad);
    EXPECT_EQ(version(*v), 8);
    for (const auto& f : faelle) {
      SQLite::Statement eintrag(*v, "SELECT sql FROM sqlite_master WHERE name=?");
      eintrag.bind(1, f.name);
      ASSERT_TRUE(eintrag.executeStep()) << f.name;
      // The stored text must match to the letter, so a changed column order in an index fails even
      // if the query could still use it.
      EXPECT_EQ(eintrag.getColumn(0).getString(), f.sql);
      std::string plan;
      // This asks for the plan without running the query, so the parameters can stay unbound.
      // Column 3 holds the readable description of a plan step.
      SQLite::Statement q(*v, std::string("EXPLAIN QUERY PLAN ") + f.abfrage);
      while (q.executeStep()) plan += q.getColumn(3).getString() + "\n";
      // The index name must follow directly. A full scan, or a search through another index, does
      // not contain this text.
      EXPECT_NE(plan.find(std::string("USING INDEX ") + f.name), std::string::npos) << plan;
      // SQLite reports a separate sorting step as a TEMP B-TREE. The card query cannot avoid one
      // because random() is part of its order, so it is exempt.
      if (f.in_ordnung) EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
  }
}

// The database and its -wal file are private, also in a data folder that
// others may read. The file is the process's alone while it is open: no
// shared -shm index, and another connection cannot read it.
TEST(Datenbank, DateienNurFuerDenBesitzerUndNurDiesemProzess) {
  Ordner o;
  // The folder is opened to others on purpose, so that the file modes alone have to keep the data
  // private.
  ASSERT_EQ(::chmod(o.pfad().c_str(), 0755), 0);
  // With this umask a file created in the usual way would get 0644; 0600 must therefore come from
  // the program itself. The old mask is put back at the end because it applies to the whole
  // process.
  const mode_t alt = ::umask(022);
  {
    auto v = db::oeffnen(o.pfad() / "merkwerk.db");
    // A committed write makes sure that the -wal file exists before its mode is checked.
    v->exec("INSERT INTO einstellungen(schluessel,wert) VALUES('a','b')");
    for (const char* name : {"merkwerk.db", "merkwerk.db-wal"}) {
      struct stat st{};
      ASSERT_EQ(::stat((o.pfad() / name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(o.pfad() / "merkwerk.db-shm"));
    // Opening a second connection succeeds because SQLite does not touch the content yet; the
    // first read runs into the lock and throws.
    SQLite::Database andere((o.pfad() / "merkwerk.db").string(), SQLite::OPEN_READONLY);
    EXPECT_THROW(andere.execAndGet("SELECT count(*) FROM einstellungen"), SQLite::Exception);
    // A second db::oeffnen in the same process is refused as well, with a message that names the
    // path instead of a bare lock error.
    try {
      db::oeffnen(o.pfad() / "merkwerk.db");
      ADD_FAILURE() << "zweimal geöffnet";
    } catch (const db::Fehler& f) {
      EXPECT_EQ(std::string(f.what()),
                "Die Datenbank " + (o.pfad() / "merkwerk.db").string() + " ist schon von einem anderen Programm geöffnet");
    }
  }
  // closed: the file is free again
  SQLite::Database danach((o.pfad() / "merkwerk.db").string(), SQLite::OPEN_READONLY);
  // The row written above is found through a plain read-only connection, so closing has both
  // released the lock and kept the data.
  EXPECT_EQ(danach.execAndGet("SELECT count(*) FROM einstellungen WHERE schluessel='a'").getInt(), 1);
  ::umask(alt);
}

// The data version moves with every committed change (rows or schema) and
// stays with reads; a write transaction shows as such until it ends.
TEST(Datenbank, DatenstandUndSchreibendeTransaktion) {
  Ordner o;
  auto datei = db::oeffnen(o.pfad() / "merkwerk.db");
  auto speicher = db::im_speicher();
  // File and in-memory databases have to behave alike, so both go through the same steps.
  for (db::Verbindung* v : {datei.get(), speicher.get()}) {
    // The value is compared for equal or different and nothing else; no test relies on it growing
    // by a certain amount.
    auto stand = v->datenstand();
    v->execAndGet("SELECT count(*) FROM einstellungen");
    EXPECT_EQ(v->datenstand(), stand);
    v->exec("INSERT INTO einstellungen(schluessel,wert) VALUES('a','b')");
    EXPECT_NE(v->datenstand(), stand);
    stand = v->datenstand();
    EXPECT_FALSE(v->schreibt());
    // A plain BEGIN takes no write lock. The transaction counts as reading until the UPDATE, which
    // is why schreibt stays false after the SELECT.
    v->exec("BEGIN");
    v->execAndGet("SELECT count(*) FROM einstellungen");
    EXPECT_FALSE(v->schreibt());
    v->exec("UPDATE einstellungen SET wert='c'");
    EXPECT_TRUE(v->schreibt());
    // Rolling back ends the transaction, so the flag must fall even though nothing was committed.
    v->exec("ROLLBACK");
    EXPECT_FALSE(v->schreibt());
    // A schema change outside a transaction commits by itself and has to move the version like a
    // changed row.
    v->exec("CREATE TABLE probe(x)");
    EXPECT_NE(v->datenstand(), stand);
  }
}

TEST(Datenbank, AlteVersionenWandernWeiter) {
  Ordner o;
  auto pfad = o.pfad() / "alt.db";
  {
    auto v = roh_oeffnen(pfad);
    // Stopping after step 3 gives a file as an older program would leave it, here with kinder
    // still lacking land and region.
    db::einrichten_bis(*v, 3);
    EXPECT_EQ(version(*v), 3);
    EXPECT_EQ(spalten(*v, "kinder"), "id,uid,name,schulstufe,farbe,archiviert,erstellt,thema,modus");
  }
  {
    // Opening runs the remaining steps, 4 to 8, on the same file.
    auto v = db::oeffnen(pfad);
    EXPECT_EQ(version(*v), 8);
    EXPECT_EQ(spalten(*v, "faecher"), "id,uid,kind_id,name,farbe,mit_bild,sortierung,aktiv");
  }
}

TEST(Datenbank, KartenDerErstenFormBehaltenIhreIds) {
  Ordner o;
  auto pfad = o.pfad() / "v7.db";
  {
    auto v = roh_oeffnen(pfad);
    db::einrichten_bis(*v, 6);
    v->exec("INSERT INTO kinder(id,uid,name,erstellt) VALUES(3,'u','Mia','2026-01-01T00:00:00')");
    // Cards at version 6 have no art column yet. The ids 17 and 40 leave gaps on purpose: a copy
    // that numbered the rows afresh would show up as 1 and 2.
    v->exec("INSERT INTO vokabeln(id,kind_id,fremd,deutsch,stufe,faellig,erstellt) VALUES "
            "(17,3,'dog','Hund',2,'2026-01-02','2026-01-01T00:00:00'),"
            "(40,3,'cat','Katze',5,'2026-01-03','2026-01-01T00:00:00')");
    EXPECT_NE(spalten(*v, "vokabeln").find("stufe"), std::string::npos);
    // Step 7 runs alone here, and db::oeffnen adds step 8 below, so the cards pass through two
    // separate upgrades.
    db::einrichten_bis(*v, 7);
    EXPECT_EQ(version(*v), 7);
  }
  auto v = db::oeffnen(pfad);
  EXPECT_EQ(version(*v), 8);
  // Each card keeps its id and stufe and gets vokabel as its art, so 17 with dog at stufe 2
  // becomes 17:vokabel:dog:2.
  EXPECT_EQ(v->execAndGet("SELECT group_concat(id || ':' || art || ':' || fremd || ':' || stufe, ' ') "
                          "FROM (SELECT * FROM vokabeln ORDER BY id)")
                .getString(),
            "17:vokabel:dog:2 40:vokabel:cat:5");
  // the rebuilt table allows the same word once per kind of card
  v->exec("INSERT INTO vokabeln(kind_id,art,fremd,deutsch,faellig,erstellt) VALUES "
          "(3,'rechtschreibung','dog','','2026-01-01','2026-01-01T00:00:00')");
  // Child 3 already has dog as vokabel, so the same child, art and word together are refused,
  // although the translation differs.
  EXPECT_THROW(v->exec("INSERT INTO vokabeln(kind_id,art,fremd,deutsch,faellig,erstellt) VALUES "
                       "(3,'vokabel','dog','x','2026-01-01','2026-01-01T00:00:00')"),
               SQLite::Exception);
}

// Rows changed with another tool (foreign keys off) can leave cards of a
// child that is gone; step 7's copy would refuse them, and with it every
// later start. Such cards go, a missing subject is taken off its card.
TEST(Datenbank, KartenOhneKindHaltenDenUmbauNichtAuf) {
  Ordner o;
  auto pfad = o.pfad() / "v6.db";
  {
    auto v = roh_oeffnen(pfad);
    db::einrichten_bis(*v, 6);
    // With foreign keys on, SQLite would refuse cards 2 and 3 below. The setting belongs to this
    // connection and is not stored in the file.
    v->exec("PRAGMA foreign_keys=OFF");
    v->exec("INSERT INTO kinder(id,uid,name,erstellt) VALUES(3,'u','Mia','2026-01-01T00:00:00')");
    // Card 1 is in order, card 2 belongs to a child 9 that does not exist, and card 3 names a
    // missing subject 77.
    v->exec("INSERT INTO vokabeln(id,kind_id,fach_id,fremd,deutsch,faellig,erstellt) VALUES "
            "(1,3,NULL,'dog','Hund','2026-01-02','x'),(2,9,NULL,'cat','Katze','2026-01-02','x'),"
            "(3,3,77,'cow','Kuh','2026-01-02','x')");
  }
  auto v = db::oeffnen(pfad);
  EXPECT_EQ(version(*v), 8);
  // Joining with NULL gives NULL, which group_concat skips, so ifnull keeps cards without a
  // subject visible. Card 2 is gone and card 3 has lost its 77.
  EXPECT_EQ(v->execAndGet("SELECT group_concat(id || ':' || fremd || ':' || ifnull(fach_id, '-'), ' ') "
                          "FROM (SELECT * FROM vokabeln ORDER BY id)")
                .getString(),
            "1:dog:- 3:cow:-");
  // The check returns one row per broken reference, so no row means that the upgrade left none
  // behind.
  SQLite::Statement pruefung(*v, "PRAGMA foreign_key_check");
  EXPECT_FALSE(pruefung.executeStep());
}

// What a start-up cannot use is named with its path and what to do, not
// in SQLite's words.
TEST(Datenbank, UnbrauchbarePfadeWerdenBenannt) {
  Ordner o;
  const auto ordner = o.pfad() / "ordner.db";
  std::filesystem::create_directory(ordner);
  const auto keine = o.pfad() / "keine.db";
  // The file has the size of a small database but no SQLite header, so it can be opened and fails
  // when read.
  std::ofstream(keine) << std::string(8192, 'x');
  struct Fall {
    std::string pfad, meldung;
  } faelle[] = {
      {":memory:", "Der Datenbankpfad :memory: ist kein Dateipfad: Quarzmolch würde nur im Arbeitsspeicher "
                   "speichern. Bitte MW_DB auf eine Datei setzen, etwa /home/name/merkwerk.db."},
      {ordner.string(), "Der Datenbankpfad " + ordner.string() +
                            " ist ein Ordner, keine Datei. Bitte MW_DB auf eine Datei setzen, etwa "
                            "/home/name/merkwerk.db."},
      {keine.string(), "Die Datei " + keine.string() +
                           " ist keine Datenbank von Quarzmolch oder ist beschädigt. Bitte MW_DB auf die richtige "
                           "Datei setzen oder die Datei aus einer Sicherung zurückholen."},
  };
  const auto vorher = std::filesystem::current_path();
  // A path such as :memory: is relative. If it were taken for a file name, the file would land in
  // this folder, where the last check looks for it.
  std::filesystem::current_path(o.pfad());
  for (const auto& f : faelle) {
    // Failures are recorded without leaving the loop, so the working folder is put back
    // afterwards.
    try {
      db::oeffnen(f.pfad);
      ADD_FAILURE() << f.pfad << " geöffnet";
    } catch (const db::Fehler& e) {
      EXPECT_EQ(std::string(e.what()), f.meldung);
    }
  }
  std::filesystem::current_path(vorher);
  EXPECT_FALSE(std::filesystem::exists(o.pfad() / ":memory:"));
}

TEST(Datenbank, NeuereVersionBleibtUnveraendert) {
  Ordner o;
  auto pfad = o.pfad() / "v9.db";
  {
    auto v = roh_oeffnen(pfad);
    // Version 9 is one above the newest step known here, and zukunft stands for a schema this
    // program does not know.
    v->exec("CREATE TABLE zukunft(x); PRAGMA user_version=9;");
  }
  auto v = db::oeffnen(pfad);
  EXPECT_EQ(version(*v), 9);
  // Neither the tables of the numbered steps nor the separately created index may appear in a
  // newer file. Opening it still succeeds.
  EXPECT_EQ(v->execAndGet("SELECT count(*) FROM sqlite_master WHERE name IN ('kinder','vokabeln_faellig')").getInt(), 0);
}

TEST(Datenbank, FehlschlagenderSchrittBleibtBeimLetztenGutenStand) {
  Ordner o;
  auto pfad = o.pfad() / "kaputt.db";
  {
    auto v = roh_oeffnen(pfad);
    db::einrichten_bis(*v, 7);
    // Step 8 adds land itself, so adding the column beforehand makes that step fail with a
    // duplicate column.
    v->exec("ALTER TABLE kinder ADD COLUMN land TEXT");
  }
  try {
    db::oeffnen(pfad);
    FAIL() << "Öffnen hätte scheitern müssen";
  } catch (const db::Fehler& e) {
    // SQLite's own reason has to survive inside db::Fehler, since it tells which column stood in
    // the way.
    EXPECT_NE(std::string(e.what()).find("duplicate column name: land"), std::string::npos) << e.what();
  }
  // db::oeffnen would try step 8 again and throw, so the file is inspected through the raw
  // connection.
  auto v = roh_oeffnen(pfad);
  EXPECT_EQ(version(*v), 7);
  // region also comes with step 8. Its absence and the version 7 show that no part of the failed
  // step stayed in the file.
  EXPECT_EQ(spalten(*v, "kinder").find("region"), std::string::npos);
}

TEST(Datenbank, UngueltigePfadeWerdenAbgelehnt) {
  EXPECT_THROW(db::oeffnen(""), db::Fehler);
  // The explicit length 11 keeps the zero byte inside the string: six characters, the zero, then
  // four more. Read as a C string, the path would end at /tmp/a and name a different file.
  EXPECT_THROW(db::oeffnen(std::string("/tmp/a\0b.db", 11)), db::Fehler);
}

// SQLite would read "file:…" as an address with options of its own; as a
// path it made a folder named "file:" below the working folder.
TEST(Datenbank, AdresseStattPfadWirdAbgelehntOhneSpuren) {
  Ordner o;
  const auto vorher = std::filesystem::current_path();
  std::filesystem::current_path(o.pfad());
  // The three forms are a relative address, one that points into a folder not yet there, and one
  // with options after a question mark.
  for (const std::string pfad : {std::string("file:merkwerk.db"), "file:" + (o.pfad() / "a" / "m.db").string(),
                                 std::string("file:///tmp/mw-adresse.db?mode=rwc")}) {
    try {
      db::oeffnen(pfad);
      ADD_FAILURE() << pfad << " geöffnet";
    } catch (const db::Fehler& f) {
      EXPECT_EQ(std::string(f.what()), "Der Datenbankpfad " + pfad +
                                           " ist eine Adresse, kein Dateipfad. Bitte MW_DB auf eine Datei "
                                           "setzen, etwa /home/name/merkwerk.db.");
    }
  }
  std::filesystem::current_path(vorher);
  // Refusal has to come before any folder is created; even an empty one named file: would fail
  // this check.
  EXPECT_TRUE(std::filesystem::is_empty(o.pfad()));
  EXPECT_FALSE(std::filesystem::exists("/tmp/mw-adresse.db"));
}

// Runs `arbeit` in a child process under a user whom the folder's mode
// binds (root passes every mode check, so it becomes nobody there) and
// answers its text.
std::string ohne_vorrechte(const std::function<std::string()>& arbeit) {
  // The child writes its text to rohr[1] and the parent reads it from rohr[0]; each closes the end
  // it does not use.
  int rohr[2];
  if (::pipe(rohr) != 0) return "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(rohr[0]);
    // The group has to change first, because a process that has given up root may no longer change
    // it. If either call fails the child leaves without running arbeit, so it does not test with
    // root's rights.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string aus = arbeit();
    // The child leaves with _exit, so it neither runs exit handlers nor flushes output buffers it
    // inherited from the parent.
    if (::write(rohr[1], aus.data(), aus.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(rohr[1]);
  std::string aus;
  char puffer[512];
  // read returns 0 once no process holds the write end. The parent must therefore have closed its
  // own copy before this loop, or it would wait forever.
  for (ssize_t n; (n = ::read(rohr[0], puffer, sizeof puffer)) > 0;) aus.append(puffer, static_cast<std::size_t>(n));
  ::close(rohr[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit status is not passed on. A child that stopped early shows up as an empty text, which
  // fails the caller's comparison.
  return aus;
}

// A data folder the program may not write to is named as such, instead
// of SQLite's "unable to open database file" or "disk I/O error".
TEST(Datenbank, SchreibgeschuetzterDatenordnerWirdBenannt) {
  Ordner o;
  // The user inside the child process needs passage through the outer folder to reach the ones
  // under test.
  ASSERT_EQ(::chmod(o.pfad().c_str(), 0755), 0);
  const auto nur_lesen = o.pfad() / "nur-lesen", mit_datei = o.pfad() / "mit-datei";
  std::filesystem::create_directory(nur_lesen);
  // a database written earlier, in a folder that is read-only now
  db::oeffnen(mit_datei / "merkwerk.db").reset();
  // Files created by root with private modes would be closed to nobody altogether. Handing them
  // over leaves the missing write permission as the one obstacle.
  if (::geteuid() == 0)
    for (const auto& p : {mit_datei, mit_datei / "merkwerk.db"}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  // Write permission goes last, since the database above had to be created first.
  for (const auto& ordner : {nur_lesen, mit_datei}) ASSERT_EQ(::chmod(ordner.c_str(), 0555), 0);
  // The cases are an empty read-only folder, a folder that would have to be created inside it, and
  // one that already holds a database. The message names the requested folder even where it does
  // not exist.
  for (const auto& ordner : {nur_lesen, nur_lesen / "neu", mit_datei}) {
    const std::string meldung = ohne_vorrechte([&] {
      try {
        db::oeffnen(ordner / "merkwerk.db");
        return std::string("geöffnet");
      } catch (const db::Fehler& f) {
        return std::string(f.what());
      }
    });
    EXPECT_EQ(meldung, "Der Datenordner " + ordner.string() +
                           " lässt sich nicht beschreiben. Quarzmolch braucht dort Schreibrechte für die Datenbank.");
  }
  // a database file the program may read but not write, in a folder it may write
  const auto datei = o.pfad() / "nur-lesbar" / "merkwerk.db";
  db::oeffnen(datei).reset();
  // The parent folder changes hands too, so it stays writable and the mode of the file alone
  // decides the outcome.
  if (::geteuid() == 0)
    for (const auto& p : {datei.parent_path(), datei}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  // With 0444 even the owner may not write, so the child can read the file but gets the message
  // about the file, not the one about the folder.
  ASSERT_EQ(::chmod(datei.c_str(), 0444), 0);
  const std::string meldung = ohne_vorrechte([&] {
    try {
      db::oeffnen(datei);
      return std::string("geöffnet");
    } catch (const db::Fehler& f) {
      return std::string(f.what());
    }
  });
  EXPECT_EQ(meldung, "Die Datenbankdatei " + datei.string() +
                         " ist schreibgeschützt. Quarzmolch braucht Schreibrechte für diese Datei (und ihren Ordner).");
}

TEST(Datenbank, ImSpeicherHatDasSchema) {
  auto v = db::im_speicher();
  // The in-memory database runs through the same numbered steps and reports the same version as a
  // file.
  EXPECT_EQ(version(*v), 8);
  EXPECT_EQ(v->execAndGet("PRAGMA foreign_keys").getInt(), 1);
}

TEST(Datenbank, StandardPfad) {
  // An absolute XDG_DATA_HOME wins, a relative one is ignored in favour of HOME, and without
  // either the path starts at the working folder. nullptr means that the variable is unset.
  struct Fall {
    const char* xdg;
    const char* home;
    const char* erwartet;
  } faelle[] = {
      {"/x/daten", "/home/a", "/x/daten/Merkwerk/merkwerk.db"},
      {"relativ", "/home/a", "/home/a/.local/share/Merkwerk/merkwerk.db"},
      {nullptr, "/home/a", "/home/a/.local/share/Merkwerk/merkwerk.db"},
      {nullptr, nullptr, "./Merkwerk/merkwerk.db"},
  };
  // The value is copied into a string because setenv may invalidate the pointer that getenv
  // returned.
  std::string alt_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const auto& f : faelle) {
    if (f.xdg) ::setenv("XDG_DATA_HOME", f.xdg, 1); else ::unsetenv("XDG_DATA_HOME");
    if (f.home) ::setenv("HOME", f.home, 1); else ::unsetenv("HOME");
    EXPECT_EQ(db::standard_pfad(konfiguration_lesen()).string(), f.erwartet);
  }
  ::setenv("HOME", "/home/b", 1);
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("MW_DB", "", 1);
  // An empty MW_DB counts as not set, so no database path is configured.
  EXPECT_FALSE(konfiguration_lesen().datenbank);
  ::setenv("MW_DB", "eigen.db", 1);
  // A relative path is kept as given and not resolved against HOME.
  EXPECT_EQ(konfiguration_lesen().datenbank, std::filesystem::path("eigen.db"));
  ::unsetenv("MW_DB");
  ::setenv("HOME", alt_home.c_str(), 1);
}

TEST(Datenbank, LoeschenKaskadiert) {
  auto v = db::im_speicher();
  // Child 1 has rows in each table below; child 2 has a smaller set that must survive. The deletes
  // build on each other, so their order matters.
  v->exec(R"SQL(
    INSERT INTO kinder(id,uid,name,erstellt) VALUES(1,'k1','Mia','t'),(2,'k2','Ben','t');
    INSERT INTO faecher(id,uid,kind_id,name) VALUES(10,'f1',1,'Mathe'),(11,'f2',1,'Englisch'),(20,'f3',2,'Mathe');
    INSERT INTO pruefungen(id,uid,kind_id,fach_id,datum,erstellt) VALUES(100,'p1',1,10,'2026-01-01','t');
    INSERT INTO quellen(id,uid,kind_id,fach_id,pruefung_id,erstellt,geaendert) VALUES(200,'q1',1,11,100,'t','t'),(201,'q2',2,20,NULL,'t','t');
    INSERT INTO einheiten(quelle_id) VALUES(200),(201);
    INSERT INTO uebungen(id,uid,kind_id,fach_id,pruefung_id,fragen,erstellt) VALUES(300,'u1',1,10,100,'[]','t');
    INSERT INTO antworten(uebung_id,nr,antwort,punkte,max,erstellt) VALUES(300,1,'a',1,1,'t');
    INSERT INTO vokabeln(kind_id,fach_id,fremd,deutsch,faellig,erstellt) VALUES(1,11,'dog','Hund','d','t'),(2,20,'cat','Katze','d','t');
  )SQL");
  auto zahl = [&](const char* sql) { return v->execAndGet(sql).getInt(); };

  // deleting a subject leaves pages and cards without subject, drops its exams and exercises
  v->exec("DELETE FROM faecher WHERE id=11");
  // Page 200 and the card dog both pointed at subject 11. They stay, with the reference set to
  // NULL.
  EXPECT_EQ(zahl("SELECT fach_id IS NULL FROM quellen WHERE id=200"), 1);
  EXPECT_EQ(zahl("SELECT fach_id IS NULL FROM vokabeln WHERE kind_id=1"), 1);
  // Exam 100 belongs to subject 10, so it is still there after the first delete. The exercise and
  // the page that name it must outlive it.
  v->exec("DELETE FROM pruefungen WHERE id=100");
  EXPECT_EQ(zahl("SELECT pruefung_id IS NULL FROM uebungen WHERE id=300"), 1);
  EXPECT_EQ(zahl("SELECT pruefung_id IS NULL FROM quellen WHERE id=200"), 1);

  v->exec("DELETE FROM kinder WHERE id=1");
  for (const char* t : {"faecher", "pruefungen", "quellen", "uebungen", "vokabeln"})
    EXPECT_EQ(zahl((std::string("SELECT count(*) FROM ") + t + " WHERE kind_id=1").c_str()), 0) << t;
  // einheiten and antworten have no kind_id and are reached through quellen and uebungen. The one
  // unit left belongs to page 201 of child 2.
  EXPECT_EQ(zahl("SELECT count(*) FROM einheiten"), 1);
  EXPECT_EQ(zahl("SELECT count(*) FROM antworten"), 0);
  EXPECT_EQ(zahl("SELECT count(*) FROM vokabeln"), 1);
}

}  // namespace
