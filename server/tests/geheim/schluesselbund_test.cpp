#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "fake_dienst.hpp"
#include "geheim/schluesselbund.hpp"
#include "dateihilfe.hpp"
#include "testhilfe.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testhilfe::Umgebung;

using testhilfe::lesen;
using testhilfe::schreiben;
unsigned modus(const fs::path& p) {
  struct stat s {};
  ::stat(p.c_str(), &s);
  return s.st_mode & 0777;
}

class Ersatzdatei : public ::testing::Test {
 protected:
  testhilfe::Ordner ordner;
  Umgebung aus{"MW_OHNE_SCHLUESSELBUND", ""};
  fs::path daten = ordner.pfad();
  fs::path geheim = ordner.pfad() / "geheim";
};

TEST_F(Ersatzdatei, SchreibenLesenLoeschen) {
  EXPECT_FALSE(schluesselbund::schreiben(daten, "ki-openai", "  abc \n"));
  EXPECT_EQ(lesen(geheim / "ki-openai"), "abc");
  EXPECT_EQ(modus(geheim), 0700u);
  EXPECT_EQ(modus(geheim / "ki-openai"), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(geheim), {}), 1);  // no temporary file left
  EXPECT_EQ(schluesselbund::lesen(daten, "ki-openai"), "abc");
  EXPECT_EQ(schluesselbund::ort(daten, "ki-openai"), "datei");

  // replacing keeps the mode even when the old file was wider
  ::chmod((geheim / "ki-openai").c_str(), 0644);
  ::chmod(geheim.c_str(), 0755);
  EXPECT_FALSE(schluesselbund::schreiben(daten, "ki-openai", "neu"));
  EXPECT_EQ(lesen(geheim / "ki-openai"), "neu");
  EXPECT_EQ(modus(geheim / "ki-openai"), 0600u);
  EXPECT_EQ(modus(geheim), 0700u);

  EXPECT_FALSE(schluesselbund::schreiben(daten, "ki-openai", " \t\u3000"));
  EXPECT_FALSE(fs::exists(geheim / "ki-openai"));
  EXPECT_EQ(schluesselbund::lesen(daten, "ki-openai"), std::nullopt);
  EXPECT_EQ(schluesselbund::ort(daten, "ki-openai"), std::nullopt);
}

TEST_F(Ersatzdatei, UnbrauchbareDateienUndNamen) {
  schreiben(geheim / "leer", " \n ");
  schreiben(geheim / "kaputt", "ab\xFF");
  schreiben(geheim / "gut", "\n wert\n");
  EXPECT_EQ(schluesselbund::lesen(daten, "leer"), std::nullopt);
  EXPECT_EQ(schluesselbund::lesen(daten, "kaputt"), std::nullopt);
  EXPECT_EQ(schluesselbund::datei_lesen(daten, "gut"), "wert");
  EXPECT_EQ(schluesselbund::lesen(daten, "fehlt"), std::nullopt);
  for (const char* name : {"", ".", "..", "../ki", "a/b"}) {
    EXPECT_TRUE(schluesselbund::schreiben(daten, name, "x")) << name;
    EXPECT_EQ(schluesselbund::lesen(daten, name), std::nullopt) << name;
  }
  EXPECT_FALSE(fs::exists(daten / "ki"));
}

TEST_F(Ersatzdatei, AlteDateiUebernehmen) {
  fs::path alt = daten / "ki.key";
  schreiben(alt, "  \n");
  schluesselbund::alte_datei_uebernehmen(daten, alt, "ki-anthropic");
  EXPECT_TRUE(fs::exists(alt));  // a blank old file stays
  EXPECT_FALSE(fs::exists(geheim));
  schreiben(alt, "sk-ant-\xFF\xFE");
  schluesselbund::alte_datei_uebernehmen(daten, alt, "ki-anthropic");
  EXPECT_TRUE(fs::exists(alt));  // so does one that is not text
  EXPECT_FALSE(fs::exists(geheim));

  schreiben(alt, "sk-ant-alt\n");
  schluesselbund::alte_datei_uebernehmen(daten, alt, "ki-anthropic");
  EXPECT_FALSE(fs::exists(alt));
  EXPECT_EQ(lesen(geheim / "ki-anthropic"), "sk-ant-alt");

  // a stored value wins; the old file goes anyway
  schreiben(alt, "sk-ant-aelter");
  schluesselbund::alte_datei_uebernehmen(daten, alt, "ki-anthropic");
  EXPECT_FALSE(fs::exists(alt));
  EXPECT_EQ(schluesselbund::lesen(daten, "ki-anthropic"), "sk-ant-alt");

  // a failed store write keeps the old file
  fs::remove_all(geheim);
  schreiben(geheim, "eine Datei, wo der Ordner hingehört");
  schreiben(alt, "sk-ant-x");
  schluesselbund::alte_datei_uebernehmen(daten, alt, "ki-anthropic");
  EXPECT_TRUE(fs::exists(alt));
}

TEST_F(Ersatzdatei, SchluesselbundNichtErreichbar) {
  // no session bus: the write lands in the fallback file at once
  Umgebung an{"MW_OHNE_SCHLUESSELBUND", std::nullopt};
  Umgebung bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (daten / "kein-bus").string()};
  Umgebung anzeige{"DISPLAY", std::nullopt};
  EXPECT_FALSE(schluesselbund::schreiben(daten, "ki-openai", "sk-1"));
  EXPECT_EQ(lesen(geheim / "ki-openai"), "sk-1");
  EXPECT_EQ(schluesselbund::ort(daten, "ki-openai"), "datei");
  EXPECT_EQ(schluesselbund::lesen(daten, "ki-openai"), "sk-1");
}

// A child process started with an argument vector; ended and reaped at the end.
struct Kind {
  pid_t pid = -1;
  ~Kind() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

bool starten(Kind& k, std::vector<std::string> argv, int ein, int aus) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (ein >= 0) posix_spawn_file_actions_adddup2(&fa, ein, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (aus >= 0) posix_spawn_file_actions_adddup2(&fa, aus, 1);
  else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  int r = posix_spawnp(&k.pid, a[0], &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) k.pid = -1;
  return r == 0;
}

// A private session bus with an unlocked gnome-keyring in a temporary home.
TEST(Schluesselbund, EchterSecretService) {
  testhilfe::Ordner home, daten;
  fs::create_directories(home.pfad() / "run");
  ::chmod((home.pfad() / "run").c_str(), 0700);
  Umgebung u_home{"HOME", home.pfad().string()};
  Umgebung u_data{"XDG_DATA_HOME", (home.pfad() / "data").string()};
  Umgebung u_run{"XDG_RUNTIME_DIR", (home.pfad() / "run").string()};
  Umgebung u_anzeige{"DISPLAY", std::nullopt};

  Kind bus, schluesselring;
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  bool ok = starten(bus, {"dbus-daemon", "--session", "--nofork", "--print-address=1"}, -1, p[1]);
  ::close(p[1]);
  std::string adresse;
  char c;
  while (ok && ::read(p[0], &c, 1) == 1 && c != '\n') adresse += c;
  ::close(p[0]);
  if (!ok || adresse.empty()) GTEST_SKIP() << "dbus-daemon ließ sich nicht starten; Secret-Service-Test übersprungen";
  Umgebung u_bus{"DBUS_SESSION_BUS_ADDRESS", adresse};

  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ok = starten(schluesselring,
               {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, p[0], -1);
  ::close(p[0]);
  ssize_t geschrieben = ::write(p[1], "test-passwort", 13);
  ::close(p[1]);
  if (!ok || geschrieben != 13) GTEST_SKIP() << "gnome-keyring-daemon ließ sich nicht starten; Secret-Service-Test übersprungen";

  // A lost bus must not end the test process; close it ourselves at the end.
  GDBusConnection* verbindung = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(verbindung, nullptr);
  g_dbus_connection_set_exit_on_close(verbindung, FALSE);
  struct Aufraeumen {
    GDBusConnection* v;
    ~Aufraeumen() {
      secret_service_disconnect();
      g_dbus_connection_close_sync(v, nullptr, nullptr);
      g_object_unref(v);
    }
  } aufraeumen{verbindung};

  const SecretSchema* schema = secret_schema_new(MW_BUNDLE_ID, SECRET_SCHEMA_NONE, "service",
                                                 SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                                                 SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  // The keyring needs a moment to claim its bus name and to open the login
  // collection with the password it was given. A secret asked for before that
  // collection is there can leave the daemon without it for good ("Object does
  // not exist at path .../collection/login"), so nothing is asked of it until
  // the collection answers on the bus, unlocked. Then libsecret itself decides
  // whether it takes secrets, so a fault of ours cannot pass as a skip.
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto loginOffen = [&] {
    GVariant* antwort = g_dbus_connection_call_sync(
        verbindung, "org.freedesktop.secrets", "/org/freedesktop/secrets/collection/login",
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    if (!antwort) return false;
    GVariant* wert = nullptr;
    g_variant_get(antwort, "(v)", &wert);
    const bool offen = g_variant_is_of_type(wert, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(wert);
    g_variant_unref(wert);
    g_variant_unref(antwort);
    return offen;
  };
  while (!loginOffen() && std::chrono::steady_clock::now() < bis)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  bool bereit = false;
  std::string letzterFehler;
  // Asked at least once, so that a skip names libsecret's answer.
  for (bool erstes = true; !bereit && (erstes || std::chrono::steady_clock::now() < bis); erstes = false) {
    GError* fehler = nullptr;
    bereit = secret_password_store_sync(schema, SECRET_COLLECTION_DEFAULT, "probe", "x", nullptr, &fehler,
                                        "service", "probe", "account", "probe", nullptr);
    if (fehler) {
      letzterFehler = fehler->message;
      g_error_free(fehler);
    }
    if (!bereit) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!bereit)
    GTEST_SKIP() << "gnome-keyring nimmt keine Geheimnisse an (" << letzterFehler
                 << "); Secret-Service-Test übersprungen";

  Umgebung an{"MW_OHNE_SCHLUESSELBUND", std::nullopt};
  const fs::path d = daten.pfad();
  fs::path datei = d / "geheim" / "ki-openai";
  schreiben(datei, "alt");
  ASSERT_FALSE(schluesselbund::schreiben(d, "ki-openai", " sk-bund \n"));
  EXPECT_EQ(schluesselbund::ort(d, "ki-openai"), "schluesselbund");
  EXPECT_EQ(schluesselbund::lesen(d, "ki-openai"), "sk-bund");
  EXPECT_FALSE(fs::exists(datei));  // the older fallback file is gone

  // what other programs see: service = bundle id, account = name
  gchar* roh = secret_password_lookup_sync(schema, nullptr, nullptr, "service", MW_BUNDLE_ID, "account", "ki-openai", nullptr);
  ASSERT_NE(roh, nullptr);
  EXPECT_STREQ(roh, "sk-bund");
  secret_password_free(roh);

  // an entry that is not valid UTF-8 is ignored in favour of the file
  SecretValue* kaputt = secret_value_new("ab\xFF", 3, "application/octet-stream");
  ASSERT_TRUE(secret_password_store_binary_sync(schema, SECRET_COLLECTION_DEFAULT, "x", kaputt, nullptr,
                                                nullptr, "service", MW_BUNDLE_ID, "account", "ki-agent",
                                                nullptr));
  secret_value_unref(kaputt);
  schreiben(d / "geheim" / "ki-agent", "aus-datei");
  EXPECT_EQ(schluesselbund::lesen(d, "ki-agent"), "aus-datei");
  EXPECT_EQ(schluesselbund::ort(d, "ki-agent"), "datei");

  schluesselbund::loeschen(d, "ki-openai");
  EXPECT_EQ(schluesselbund::lesen(d, "ki-openai"), std::nullopt);
  schluesselbund::loeschen(d, "ki-agent");
  EXPECT_EQ(schluesselbund::lesen(d, "ki-agent"), std::nullopt);
}

}  // namespace
