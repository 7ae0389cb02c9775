// Start-up of whole server processes: port rule, connection file, failures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <SQLiteCpp/Database.h>

#include "programm.hpp"
#include "start/server.hpp"
#include "testhilfe.hpp"

// Starts the merkwerk binary as real child processes, each on a database in a temporary folder,
// and judges it from outside by agent.json, HTTP answers, exit status and the files left behind.
// Prozess starts and ends such a child, and verbindungsdatei then waits for the file that tells
// its port, so the process has to exist before the polling begins. The bind failure is tested
// differently, by calling starten in a forked copy of the test, and the last test checks
// daten_ordner without any process.
extern char** environ;

namespace {

using json = nlohmann::json;

// merkwerk as a child process with its own database and page override.
class Prozess {
 public:
  Prozess(const std::filesystem::path& db, const std::filesystem::path& ui) {
    std::vector<std::string> umgebung;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      // Inherited values are dropped first, because getenv commonly returns the first match and
      // would otherwise hide the ones appended below.
      if (s.rfind("MW_DB=", 0) != 0 && s.rfind("MW_UI=", 0) != 0) umgebung.push_back(s);
    }
    umgebung.push_back("MW_DB=" + db.string());
    umgebung.push_back("MW_UI=" + ui.string());
    std::vector<char*> envp;
    // The pointers reach into the strings of umgebung, so they are taken only after its last
    // push_back; a later growth could leave them dangling.
    for (auto& s : umgebung) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string programm = MW_MERKWERK;
    char* argv[] = {programm.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // On failure the pid is unspecified. With -1 beenden sends no signal, whereas kill(-1) would
    // reach every process the user may signal.
    if (posix_spawn(&pid_, programm.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Prozess() { beenden(); }
  pid_t pid() const { return pid_; }
  // Ends it as a logout or a service manager does; its wait status.
  int beenden() {
    int status = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, &status, 0);
      // A second call, such as the destructor's, then returns -1 and does not signal a pid the
      // system may have given to another process.
      pid_ = -1;
    }
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// Polls for up to 200 times 25 ms, about 5 seconds. A missing or half-written file parses as
// discarded and is simply tried again.
std::optional<json> verbindungsdatei(const std::filesystem::path& ordner) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream ein(ordner / "agent.json");
    std::stringstream s;
    s << ein.rdbuf();
    auto j = json::parse(s.str(), nullptr, false);
    if (!j.is_discarded() && j.contains("port")) return j;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

TEST(Start, ZweiInstanzenTeilenKeinenPort) {
  testhilfe::Ordner o;
  for (const char* n : {"a", "b"}) {
    std::filesystem::create_directories(o.pfad() / n);
    std::ofstream(o.pfad() / n / "seite.html") << "Instanz " << n;
  }
  Prozess a(o.pfad() / "a" / "merkwerk.db", o.pfad() / "a" / "seite.html");
  auto ja = verbindungsdatei(o.pfad() / "a");
  ASSERT_TRUE(ja) << "erste Instanz schreibt keine agent.json";
  // b starts only after a has published its port, so the two really compete for it.
  Prozess b(o.pfad() / "b" / "merkwerk.db", o.pfad() / "b" / "seite.html");
  auto jb = verbindungsdatei(o.pfad() / "b");
  ASSERT_TRUE(jb);
  int pa = (*ja)["port"], pb = (*jb)["port"];
  EXPECT_NE(pa, pb);
  EXPECT_EQ((*ja)["url"], "http://127.0.0.1:" + std::to_string(pa) + "/mcp");
  struct stat st{};
  ASSERT_EQ(::stat((o.pfad() / "a" / "agent.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Ten fresh connections, because with a shared port the kernel could spread them over both
  // processes and a single right answer might be luck.
  for (int i = 0; i < 10; ++i) {
    httplib::Client c("127.0.0.1", pa);
    auto r = c.Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "Instanz a");
  }
  httplib::Client c("127.0.0.1", pb);
  auto r = c.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "Instanz b");
}

TEST(Start, FehlerBeimBindenHinterlaesstKeineVerbindungsdatei) {
  testhilfe::Ordner o;
  // hold a port
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel pick a free one, which getsockname reports below.
  sockaddr_in adr{};
  adr.sin_family = AF_INET;
  adr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&adr), sizeof adr), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t l = sizeof adr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&adr), &l);
  std::uint16_t port = ntohs(adr.sin_port);

  // starten publishes a process-wide port, so it runs in a child process
  pid_t pid = ::fork();
  // The child reports through its exit code, 0 only for a non-empty error and no published port.
  // _exit skips destructors, so the folder stays for the parent's checks.
  if (pid == 0) {
    Start st;
    st.datenbank = o.pfad() / "merkwerk.db";
    st.port = port;
    auto fehler = starten(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // give the agent task its chance
    ::_exit(fehler && !fehler->empty() && !listening_port() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(o.pfad() / "agent.json"));
  // The database exists, so the start got as far as the store.
  EXPECT_TRUE(std::filesystem::exists(o.pfad() / "merkwerk.db"));
}

TEST(Start, DatenbankFehlerBeendetMitMeldung) {
  testhilfe::Ordner o;
  {
    auto v = db::oeffnen(o.pfad() / "merkwerk.db");
    // The tables are complete but claim version 7, so the start repeats a later step and SQLite
    // refuses to add the column land twice.
    v->exec("PRAGMA user_version=7");
  }
  std::string befehl = "MW_DB='" + (o.pfad() / "merkwerk.db").string() + "' '" + MW_MERKWERK + "' 2>&1";
  FILE* p = ::popen(befehl.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string aus;
  char b[256];
  while (std::fgets(b, sizeof b, p)) aus += b;
  int rc = ::pclose(p);
  EXPECT_NE(rc, 0);
  EXPECT_NE(aus.find("Merkwerk-Server beendet: "), std::string::npos) << aus;
  EXPECT_NE(aus.find("duplicate column name: land"), std::string::npos) << aus;
  EXPECT_FALSE(std::filesystem::exists(o.pfad() / "agent.json"));
}

// After a clean end the database file alone holds every row: a parent
// copying merkwerk.db (and nothing else) out of the data folder loses none.
// A closed terminal (SIGHUP) ends it as cleanly as SIGTERM.
TEST(Start, NachSigtermIstDieDateiAlleinVollstaendig) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    testhilfe::Ordner o;
    testhilfe::Programm p(o.pfad() / "merkwerk.db");
    auto port = p.port();
    ASSERT_TRUE(port) << p.fehlerausgabe();
    httplib::Client c("127.0.0.1", *port);
    for (int i = 0; i < 20; ++i) {
      auto r = c.Post("/api/kinder", json{{"name", "Kind " + std::to_string(i)}, {"schulstufe", 3}}.dump(),
                      "application/json");
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200);
    }
    const int status = p.beenden(signal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    testhilfe::Ordner kopie;
    // Without the -wal file, rows still waiting in the log would be missing from the count.
    std::filesystem::copy_file(o.pfad() / "merkwerk.db", kopie.pfad() / "merkwerk.db");
    SQLite::Database db((kopie.pfad() / "merkwerk.db").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM kinder").getInt(), 20);
  }
}

TEST(Start, DatenOrdnerDesPfads) {
  EXPECT_EQ(daten_ordner("/a/b/m.db"), "/a/b");
  // A bare file name yields an empty folder, while an empty path or the root yields a dot.
  EXPECT_EQ(daten_ordner("m.db"), "");
  EXPECT_EQ(daten_ordner(""), ".");
  EXPECT_EQ(daten_ordner("/"), ".");
}

}  // namespace
