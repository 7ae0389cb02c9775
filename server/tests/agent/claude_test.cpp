/*
 * Checks how the program enters itself into Claude Desktop's configuration file, first with
 * konfig_eintragen, which turns the old text into a new text or an error, then through the
 * settings routes working on real files in a private home. The fixture Claude supplies a fixed
 * program path and Claude's folder, because the route refuses when one of them is missing. A
 * registration involves three places that have to agree: the JSON file, the row with art 'claude'
 * in zugaenge, and the key file whose hash stands in that row. The tests therefore compare all
 * three after a success, and after a refusal look at what must have stayed as it was.
 */
#include "agent/claude.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "agenthilfe.hpp"
#include "basis/prozess.hpp"

namespace {

using json = nlohmann::json;
using agenthilfe::Agent;
namespace fs = std::filesystem;

const std::string BEFEHL = "/opt/Quarzmolch/merkwerk";
// The fixture's fehler() compares the whole answer object, so these texts must match the routes'
// wording to the letter.
const std::string NUR_INSTALLIERT = "Das geht nur in der installierten App (Programme-Ordner).";
const std::string BESCHAEDIGT =
    "Die Einstellungen von Claude Desktop sind beschädigt. Bitte in Claude Desktop unter Einstellungen → Entwickler "
    "prüfen.";
const std::string NICHT_AENDERBAR = "Die Einstellungen von Claude Desktop ließen sich nicht ändern.";

// The mask drops the file type bits, so a regular file's 0100640 comes back as 0640. stat follows
// links, which means a linked path yields the mode of its target.
mode_t modus(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class Claude : public Agent {
 protected:
  void SetUp() override {
    // The base class clears the program path, so it has to run before the path is set below.
    Agent::SetUp();
    agent::befehl_festlegen(std::optional<std::string>(BEFEHL));
    // The existence of this folder is what the route takes as Claude Desktop being installed;
    // without it the registration is refused.
    fs::create_directories(claude_ordner());
  }
  std::string claude_schluessel() { return agenthilfe::lesen(claude_schluessel_datei()); }
};

TEST(KonfigEintragen, EingabenUndAusgaben) {
  const std::string eintrag = R"({"args":["--mcp"],"command":"/x/merkwerk"})";
  // A missing file and an empty one are different cases: nullopt starts a new configuration, while
  // "" is damaged. Valid JSON of the wrong shape is replaced just where it is wrong, so mcpServers
  // as [1] becomes an object and "b" survives. Text that does not parse as a whole, such as "{}
  // x", is refused.
  struct Fall {
    std::optional<std::string> vorher;
    std::optional<std::string> nachher;  // none: damaged
  } faelle[] = {
      {std::nullopt, R"({"mcpServers":{"quarzmolch":)" + eintrag + "}}"},
      {"[1,2]", R"({"mcpServers":{"quarzmolch":)" + eintrag + "}}"},
      {R"({"mcpServers":[1],"b":1})", R"({"b":1,"mcpServers":{"quarzmolch":)" + eintrag + "}}"},
      {R"({"mcpServers":{"quarzmolch":"alt","x":{}}})", R"({"mcpServers":{"quarzmolch":)" + eintrag + R"(,"x":{}}})"},
      {"", std::nullopt},
      {"{", std::nullopt},
      {"{\"a\":\"\xff\"}", std::nullopt},
      {"{} x", std::nullopt},
  };
  for (const auto& f : faelle) {
    auto neu = agent::konfig_eintragen(f.vorher, "/x/merkwerk");
    if (!f.nachher) {
      EXPECT_FALSE(neu.inhalt);
      EXPECT_EQ(neu.fehler, BESCHAEDIGT);
      continue;
    }
    ASSERT_TRUE(neu.inhalt) << f.vorher.value_or("(fehlt)");
    // Comparing parsed values leaves key order and spacing out of it; the missing newline at the
    // end therefore needs the check of its own below.
    EXPECT_EQ(json::parse(*neu.inhalt), json::parse(*f.nachher));
    EXPECT_NE(neu.inhalt->back(), '\n');
  }
  // invalid UTF-8 in the program's path is replaced, never thrown
  auto kaputt = agent::konfig_eintragen(std::nullopt, "/x/\xfe/merkwerk");
  ASSERT_TRUE(kaputt.inhalt);
  // These three bytes are U+FFFD, the replacement character, in UTF-8. The byte 0xFE can never
  // occur in valid UTF-8, and the JSON library's default is to throw on it when writing.
  EXPECT_NE(kaputt.inhalt->find("\xef\xbf\xbd"), std::string::npos);
}

TEST_F(Claude, EintragenBehaeltAllesUndLegtSicherungAn) {
  const std::string original = R"({"theme":"dark","mcpServers":{"other":{"command":"x","env":{"A":"1"}}},"n":1.5})";
  agenthilfe::schreiben(claude_datei(), original);
  ::chmod(claude_datei().c_str(), 0640);
  json o = erwarten(200, "POST", "/api/einstellungen/agent/claude");
  EXPECT_EQ(o["claude_eingetragen"], true);
  EXPECT_EQ(o["befehl"], BEFEHL);
  // Compared as raw text to fix the layout too: two spaces of indentation and keys in sorted
  // order, so "theme", first in the original, ends up last.
  EXPECT_EQ(agenthilfe::lesen(claude_datei()),
            "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\",\n      \"env\": {\n        \"A\": "
            "\"1\"\n      }\n    },\n    \"quarzmolch\": {\n      \"args\": [\n        \"--mcp\"\n      ],\n      "
            "\"command\": \"/opt/Quarzmolch/merkwerk\"\n    }\n  },\n  \"n\": 1.5,\n  \"theme\": \"dark\"\n}");
  // 0640 was chosen above so that a file newly created with 0600 or the common 0644 would show up
  // here.
  EXPECT_EQ(modus(claude_datei()), 0640u);
  fs::path sicherung = claude_datei();
  sicherung += ".vor-quarzmolch";
  EXPECT_EQ(agenthilfe::lesen(sicherung), original);
  // nothing but the two files beside each other: no temporary file left
  EXPECT_EQ(std::distance(fs::directory_iterator(claude_ordner()), fs::directory_iterator()), 2);

  // Python's json module reads it back with every earlier entry
  auto py = prozess::starten({"/usr/bin/python3", "-c",
                              "import json,sys\n"
                              "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                              "assert d['theme']=='dark' and d['n']==1.5\n"
                              "assert d['mcpServers']['other']=={'command':'x','env':{'A':'1'}}\n"
                              "assert d['mcpServers']['quarzmolch']=={'args':['--mcp'],'command':sys.argv[2]}\n",
                              claude_datei().string(), BEFEHL},
                             {.warten = true, .mitlesen = true});
  ASSERT_TRUE(py.gestartet);
  // A failed assert ends Python with a nonzero code, and its traceback appears in the message
  // through fehlerausgabe.
  EXPECT_EQ(py.code, 0) << py.fehlerausgabe;

  // the key lies only in the key store, with mode 0600, matching the row
  const std::string k = claude_schluessel();
  // 44 characters are the prefix "qmk_" plus 40 hex digits, so the file holds the bare key without
  // a line break.
  EXPECT_EQ(k.size(), 44u);
  EXPECT_EQ(modus(claude_schluessel_datei()), 0600u);
  auto zeile = sql("SELECT name, rechte, heimnetz, ablauf, hash FROM zugaenge WHERE art='claude'");
  ASSERT_EQ(zeile.size(), 1u);
  EXPECT_EQ(zeile[0]["name"], "Claude Desktop (dieser Mac)");
  EXPECT_EQ(zeile[0]["rechte"], "read,material.write,exam.write,vocabulary.write");
  EXPECT_EQ(zeile[0]["heimnetz"], 0);
  EXPECT_EQ(zeile[0]["ablauf"], nullptr);
  EXPECT_EQ(zeile[0]["hash"], zugaenge::hash(k));
  // Searching for the prefix finds any key, not just the current one.
  EXPECT_EQ(agenthilfe::lesen(claude_datei()).find("qmk_"), std::string::npos);

  // a second registration renews the key; the backup holds the first result
  const std::string erste = agenthilfe::lesen(claude_datei());
  erwarten(200, "POST", "/api/einstellungen/agent/claude");
  EXPECT_NE(claude_schluessel(), k);
  // The backup is overwritten by each successful registration here, so it holds the state before
  // the latest one and no longer the user's first file.
  EXPECT_EQ(agenthilfe::lesen(sicherung), erste);
  EXPECT_EQ(zahl("SELECT count(*) FROM zugaenge WHERE art='claude'"), 1);
}

TEST_F(Claude, VerlinkteDateiWirdAmZielErsetztUndBleibtVerlinkt) {
  // The configuration lives in a folder of its own, linked into place
  // through a second link with a relative target.
  const fs::path ablage = heim.pfad() / "punktdateien" / "claude";
  fs::create_directories(ablage);
  const fs::path echt = ablage / "claude_desktop_config.json";
  const std::string original = R"({"theme":"dark"})";
  agenthilfe::schreiben(echt, original);
  ::chmod(echt.c_str(), 0600);
  fs::create_symlink(echt, ablage / "aktuell.json");
  // A relative link is resolved from the folder that contains it, not from the working directory,
  // hence claude_ordner() as the base.
  fs::create_symlink(fs::relative(ablage / "aktuell.json", claude_ordner()), claude_datei());

  json o = erwarten(200, "POST", "/api/einstellungen/agent/claude");
  EXPECT_EQ(o["claude_eingetragen"], true);
  // Renaming a new file onto the link itself would turn it into a regular file and leave the real
  // one outdated.
  EXPECT_TRUE(fs::is_symlink(claude_datei()));
  EXPECT_TRUE(fs::is_symlink(ablage / "aktuell.json"));
  EXPECT_EQ(json::parse(agenthilfe::lesen(echt)),
            json::parse(R"({"mcpServers":{"quarzmolch":{"args":["--mcp"],"command":"/opt/Quarzmolch/merkwerk"}},"theme":"dark"})"));
  EXPECT_EQ(modus(echt), 0600u);
  // The backup is placed beside the link, where Claude looks for its file, and not beside the real
  // file.
  EXPECT_EQ(agenthilfe::lesen(claude_datei().string() + ".vor-quarzmolch"), original);
  // no temporary file left in either folder
  EXPECT_EQ(std::distance(fs::directory_iterator(ablage), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(claude_ordner()), fs::directory_iterator()), 2);
}

TEST_F(Claude, OhneDateiEntstehtSieNeuOhneSicherung) {
  erwarten(200, "POST", "/api/einstellungen/agent/claude");
  EXPECT_EQ(json::parse(agenthilfe::lesen(claude_datei())),
            json::parse(R"({"mcpServers":{"quarzmolch":{"args":["--mcp"],"command":"/opt/Quarzmolch/merkwerk"}}})"));
  EXPECT_FALSE(fs::exists(fs::path(claude_datei().string() + ".vor-quarzmolch")));
}

TEST_F(Claude, BeschaedigteOderUnlesbareDateiBleibtUnberuehrt) {
  for (const std::string& inhalt : {std::string(), std::string("{\"mcpServers\": {"), std::string("\xff\xfe")}) {
    agenthilfe::schreiben(claude_datei(), inhalt);
    ::chmod(claude_datei().c_str(), 0600);
    // Creates the access beforehand, so that there is an earlier key to compare with after the
    // refused registration.
    agent::claude_zugang(z);
    const std::string vorher = claude_schluessel();
    fehler(400, BESCHAEDIGT, "POST", "/api/einstellungen/agent/claude");
    EXPECT_EQ(agenthilfe::lesen(claude_datei()), inhalt);
    EXPECT_EQ(modus(claude_datei()), 0600u);
    EXPECT_NE(claude_schluessel(), vorher) << "der Schlüssel wird trotzdem erneuert";
    EXPECT_FALSE(fs::exists(fs::path(claude_datei().string() + ".vor-quarzmolch")));
  }
  // a folder in the file's place cannot be read: nothing is written
  fs::remove(claude_datei());
  fs::create_directory(claude_datei());
  fehler(400, NICHT_AENDERBAR, "POST", "/api/einstellungen/agent/claude");
  EXPECT_TRUE(fs::is_directory(claude_datei()));
  EXPECT_FALSE(fs::exists(fs::path(claude_datei().string() + ".vor-quarzmolch")));
  // remove() deletes a folder only while it is empty and throws otherwise, so this also shows that
  // nothing was put inside.
  fs::remove(claude_datei());

  // Root may read and write regardless of mode bits, so the refusals expected here would not
  // occur.
  if (::geteuid() != 0) {
    agenthilfe::schreiben(claude_datei(), R"({"a":1})");
    ::chmod(claude_datei().c_str(), 0);
    fehler(400, NICHT_AENDERBAR, "POST", "/api/einstellungen/agent/claude");
    EXPECT_EQ(modus(claude_datei()), 0u);
    ::chmod(claude_datei().c_str(), 0600);
    // Reading works again only because the mode was reset just before.
    EXPECT_EQ(agenthilfe::lesen(claude_datei()), R"({"a":1})");
    EXPECT_FALSE(fs::exists(fs::path(claude_datei().string() + ".vor-quarzmolch")));
  }
  // a folder that cannot be written to: the old file stays as it was
  if (::geteuid() != 0) {
    agenthilfe::schreiben(claude_datei(), R"({"a":1})");
    ::chmod(claude_ordner().c_str(), 0500);
    // With 0500 the folder can be listed and entered, but no entry can be added or replaced in it,
    // although the file itself is readable.
    fehler(400, NICHT_AENDERBAR, "POST", "/api/einstellungen/agent/claude");
    ::chmod(claude_ordner().c_str(), 0700);
    EXPECT_EQ(agenthilfe::lesen(claude_datei()), R"({"a":1})");
  }
}

TEST_F(Claude, AblehnungenOhneInstallationOderOhneClaude) {
  // Two levels of optional: the outer one is set and the inner one empty, which means "there is no
  // program path". The plain nullopt in the fixture instead withdraws the override.
  agent::befehl_festlegen(std::optional<std::optional<std::string>>(std::optional<std::string>()));
  fehler(400, NUR_INSTALLIERT, "POST", "/api/einstellungen/agent/claude");
  fehler(400, NUR_INSTALLIERT, "POST", "/api/einstellungen/agent/claude-code");
  // Both refusals come before an access is created, so no row is left behind.
  EXPECT_EQ(zahl("SELECT count(*) FROM zugaenge"), 0);
  EXPECT_EQ(erwarten(200, "GET", "/api/einstellungen/agent")["befehl"], nullptr);

  agent::befehl_festlegen(std::optional<std::string>(BEFEHL));
  fs::remove_all(claude_ordner());
  fehler(400, "Claude Desktop ist auf diesem Mac nicht installiert. Zuerst Claude Desktop laden und einmal öffnen.",
         "POST", "/api/einstellungen/agent/claude");
  ::unsetenv("HOME");
  // The environment has changed since the state was built, so the configuration is read anew. With
  // neither HOME nor XDG_CONFIG_HOME there is no place to look, and the result is empty.
  EXPECT_FALSE(agent::claude_konfig(konfiguration_lesen()));
  EXPECT_FALSE(agent::claude_eingetragen(konfiguration_lesen()));
  ::setenv("XDG_CONFIG_HOME", (heim.pfad() / "xdg").c_str(), 1);
  EXPECT_EQ(agent::claude_konfig(konfiguration_lesen()), heim.pfad() / "xdg" / "Claude" / "claude_desktop_config.json");
  EXPECT_EQ(zahl("SELECT count(*) FROM zugaenge"), 0);
}

TEST_F(Claude, EingetragenNurMitObjektZeileUndSchluessel) {
  for (const std::string& inhalt : {R"({"mcpServers":{"quarzmolch":"x"}})", R"({"mcpServers":{"quarzmolch":[]}})",
                                    R"({"mcpServers":[]})", "kaputt"}) {
    agenthilfe::schreiben(claude_datei(), inhalt);
    EXPECT_FALSE(agent::claude_eingetragen(*z.konfig)) << inhalt;
  }
  // An empty object is enough; the command inside the entry is not compared.
  agenthilfe::schreiben(claude_datei(), R"({"mcpServers":{"quarzmolch":{}}})");
  EXPECT_TRUE(agent::claude_eingetragen(*z.konfig));
  // the entry alone is not enough: the access and its key must exist too
  EXPECT_EQ(erwarten(200, "GET", "/api/einstellungen/agent")["claude_eingetragen"], false);
  agent::claude_zugang(z);
  EXPECT_EQ(erwarten(200, "GET", "/api/einstellungen/agent")["claude_eingetragen"], true);
  fs::remove(claude_schluessel_datei());
  EXPECT_EQ(erwarten(200, "GET", "/api/einstellungen/agent")["claude_eingetragen"], false);
}

TEST_F(Claude, ClaudeCodeErneuertNurWennNoetig) {
  erwarten(200, "POST", "/api/einstellungen/agent/claude-code");
  const std::string k = claude_schluessel();
  ASSERT_EQ(k.size(), 44u);
  const auto id = zahl("SELECT id FROM zugaenge WHERE art='claude'");
  erwarten(200, "POST", "/api/einstellungen/agent/claude-code");
  EXPECT_EQ(claude_schluessel(), k);
  // The row keeps only a hash, from which the key cannot be recovered. The next call must
  // therefore make a new key, and it updates the existing row instead of adding one.
  fs::remove(claude_schluessel_datei());
  erwarten(200, "POST", "/api/einstellungen/agent/claude-code");
  EXPECT_EQ(claude_schluessel().size(), 44u);
  EXPECT_EQ(zahl("SELECT id FROM zugaenge WHERE art='claude'"), id);
  EXPECT_EQ(sql("SELECT hash FROM zugaenge WHERE id=?", {id})[0]["hash"], zugaenge::hash(claude_schluessel()));
  // the Claude file is never touched by this route
  EXPECT_FALSE(fs::exists(claude_datei()));
}

TEST_F(Claude, SchluesselbundFehlerLaesstZeileErneuert) {
  // a file where the key store's folder should be makes the write fail
  agenthilfe::schreiben(ordner.pfad() / "geheim", "");
  fehler(400, "Der Schlüssel ließ sich nicht im Schlüsselbund ablegen.", "POST",
         "/api/einstellungen/agent/claude-code");
  // The row exists although its key was never stored. Such an access does not count as registered,
  // as the test with the removed key file shows.
  EXPECT_EQ(zahl("SELECT count(*) FROM zugaenge WHERE art='claude'"), 1);
}

}  // namespace
