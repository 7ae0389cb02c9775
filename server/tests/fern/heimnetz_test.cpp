// The home-network listener on real sockets: switching, ports, the
// announcer, and connections that hold on without sending.
#include "fern/heimnetz.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <fstream>
#include <sstream>
#include <thread>

#include "fern/ankuendigung.hpp"
#include "fern/koppeln.hpp"
#include "fernhilfe.hpp"
#include "http/transport.hpp"
#include "netzhilfe.hpp"
#include "store/hilfen.hpp"

extern char** environ;

namespace {

using json = nlohmann::json;
using Uhr = std::chrono::steady_clock;

int lauschen(std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in adr{};
  adr.sin_family = AF_INET;
  adr.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&adr), sizeof adr) != 0 || ::listen(s, 4) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// A port that is free now, with `dazu` free ports above it.
std::uint16_t freier_port(int dazu = 1) {
  for (int versuch = 0; versuch < 50; ++versuch) {
    int s = lauschen(0);
    sockaddr_in adr{};
    socklen_t l = sizeof adr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&adr), &l);
    std::uint16_t p = ntohs(adr.sin_port);
    ::close(s);
    bool frei = p + dazu <= 65535;
    for (int i = 1; i <= dazu && frei; ++i) {
      int t = lauschen(static_cast<std::uint16_t>(p + i));
      frei = t >= 0;
      if (t >= 0) ::close(t);
    }
    if (frei) return p;
  }
  return 0;
}

// Connects to 127.0.0.1:port; -1 when refused.
// `von`: the last byte of the source address 127.0.1.x, for connections of
// many hosts; 0 for 127.0.0.1.
int verbinden(std::uint16_t port, int von = 0) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (von) {
    sockaddr_in quelle{};
    quelle.sin_family = AF_INET;
    quelle.sin_addr.s_addr = htonl(0x7F000100u | static_cast<std::uint32_t>(von));
    ::bind(s, reinterpret_cast<sockaddr*>(&quelle), sizeof quelle);
  }
  sockaddr_in adr{};
  adr.sin_family = AF_INET;
  adr.sin_port = htons(port);
  adr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&adr), sizeof adr) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Running, not a zombie.
bool lebt(pid_t pid) {
  std::ifstream ein("/proc/" + std::to_string(pid) + "/stat");
  std::string zeile;
  if (!std::getline(ein, zeile)) return false;
  auto zu = zeile.rfind(')');
  return zu != std::string::npos && zu + 2 < zeile.size() && zeile[zu + 2] != 'Z';
}

bool warten_bis(const std::function<bool()>& f, std::chrono::milliseconds hoechstens) {
  auto ende = Uhr::now() + hoechstens;
  while (Uhr::now() < ende) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

class Heimnetz : public fernhilfe::Fern {
 protected:
  testhilfe::Ordner werkzeuge;
  std::string alter_pfad = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  std::uint16_t port = freier_port();

  void SetUp() override {
    // A stand-in for avahi-publish-service: notes its pid and arguments and
    // waits like the real one until it is ended.
    auto fake = werkzeuge.pfad() / "avahi-publish-service";
    std::ofstream(fake) << "#!/bin/sh\nprintf '%s|' \"$$\" \"$@\" >> \"$MW_TEST_AVAHI\"; echo >> \"$MW_TEST_AVAHI\"\n"
                           "exec sleep 300\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    ::setenv("PATH", (werkzeuge.pfad().string() + ":" + alter_pfad).c_str(), 1);
    ::setenv("MW_TEST_AVAHI", (werkzeuge.pfad() / "log").c_str(), 1);
    ::setenv("MW_FERN_PORT", std::to_string(port).c_str(), 1);
  }
  void TearDown() override {
    fernhilfe::Fern::TearDown();
    ::setenv("PATH", alter_pfad.c_str(), 1);
    ::unsetenv("MW_FERN_PORT");
  }

  json schalten(bool an) {
    auto a = rufen("PUT", "/api/fern", json{{"an", an}}.dump());
    EXPECT_EQ(a.status, 200) << a.inhalt;
    return json::parse(a.inhalt);
  }
  // Lines the stand-in wrote: pid, then its arguments.
  std::vector<std::vector<std::string>> ankuendigungen() {
    std::vector<std::vector<std::string>> aus;
    std::ifstream ein(werkzeuge.pfad() / "log");
    std::string zeile;
    while (std::getline(ein, zeile)) {
      std::vector<std::string> teile;
      std::stringstream s(zeile);
      std::string t;
      while (std::getline(s, t, '|')) teile.push_back(t);
      if (!teile.empty()) aus.push_back(teile);
    }
    return aus;
  }
  // The bound only keeps a missing announcement from hanging the test: a stand-in started on a
  // machine with every core busy was seen to write its line after more than five seconds.
  std::vector<std::vector<std::string>> warten_auf_ankuendigungen(std::size_t n) {
    warten_bis([&] { return ankuendigungen().size() >= n; }, std::chrono::seconds(30));
    return ankuendigungen();
  }
  std::optional<pid_t> ankuendiger() {
    std::lock_guard l(z.fern->m);
    return z.fern->wert.ankuendiger;
  }
};

TEST_F(Heimnetz, AnUndAusSchliesstDieTuerSofort) {
  json an = schalten(true);
  EXPECT_EQ(an["an"], true);
  EXPECT_EQ(an["laeuft"], true);
  EXPECT_EQ(an["port"], port);
  EXPECT_EQ(fern::aktiver_port(z), port);
  {
    netzhilfe::Verbindung v(port);
    auto p = v.anfrage("GET", "/api/ping");
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(json::parse(p.inhalt), json({{"merkwerk", true}}));
    EXPECT_EQ(v.anfrage("GET", "/").status, 303);
  }
  EXPECT_EQ(sql("SELECT wert FROM einstellungen WHERE schluessel='fern_an'")[0]["wert"], "1");

  // An idle keep-alive connection does not hold the switch up.
  netzhilfe::Verbindung offen(port);
  EXPECT_EQ(offen.anfrage("GET", "/api/ping").status, 200);
  auto vorher = Uhr::now();
  json aus = schalten(false);
  auto dauer = Uhr::now() - vorher;
  // Under the 5 s idle deadline, with room for the announcer's 2 s grace
  // before it is killed on a busy machine.
  EXPECT_LT(dauer, std::chrono::seconds(4));
  EXPECT_EQ(aus["laeuft"], false);
  EXPECT_EQ(aus["an"], false);
  EXPECT_EQ(aus["port"], port);
  EXPECT_EQ(verbinden(port), -1) << "the listening socket must be closed at once";
  EXPECT_EQ(sql("SELECT wert FROM einstellungen WHERE schluessel='fern_an'")[0]["wert"], "0");

  // On again: the same port.
  json wieder = schalten(true);
  EXPECT_EQ(wieder["laeuft"], true);
  EXPECT_EQ(wieder["port"], port);
  netzhilfe::Verbindung neu(port);
  EXPECT_EQ(neu.anfrage("GET", "/api/ping").status, 200);
}

TEST_F(Heimnetz, ZweitesEinschaltenErsetztUndLoeschtDenCode) {
  schalten(true);
  code();
  json zwei = schalten(true);
  EXPECT_EQ(zwei["laeuft"], true);
  EXPECT_EQ(zwei["code"], nullptr);
  EXPECT_EQ(zwei["port"], port);
}

TEST_F(Heimnetz, BelegterPortNimmtDenNaechsten) {
  int besetzt = lauschen(port);
  ASSERT_GE(besetzt, 0);
  auto vorher = Uhr::now();
  json an = schalten(true);
  EXPECT_GE(Uhr::now() - vorher, std::chrono::milliseconds(1100));  // pause + two waits on the first port
  EXPECT_EQ(an["laeuft"], true);
  EXPECT_EQ(an["port"], port + 1);
  ::close(besetzt);
}

TEST_F(Heimnetz, KeinFreierPort) {
  // 65530 leaves only six ports to try.
  ::setenv("MW_FERN_PORT", "65530", 1);
  std::vector<int> besetzt;
  for (int p = 65530; p <= 65535; ++p) besetzt.push_back(lauschen(static_cast<std::uint16_t>(p)));
  if (std::count(besetzt.begin(), besetzt.end(), -1) > 0) GTEST_SKIP() << "ports 65530-65535 are in use here";
  json an = schalten(true);
  EXPECT_EQ(an["laeuft"], false);
  EXPECT_EQ(an["an"], true);
  EXPECT_EQ(an["fehler"], fern::TEXT_KEIN_PORT);
  EXPECT_EQ(schalten(false)["fehler"], fern::TEXT_KEIN_PORT);
  for (int s : besetzt) ::close(s);
  json spaeter = schalten(true);
  EXPECT_EQ(spaeter["laeuft"], true);
  EXPECT_EQ(spaeter["fehler"], nullptr);
  EXPECT_EQ(spaeter["port"], 65530);
}

TEST_F(Heimnetz, PortNullZeichnetDenGebundenenPortAuf) {
  ::setenv("MW_FERN_PORT", "0", 1);
  json an = schalten(true);
  ASSERT_EQ(an["laeuft"], true);
  int p = an["port"];
  EXPECT_NE(p, 0);
  netzhilfe::Verbindung v(static_cast<std::uint16_t>(p));
  EXPECT_EQ(v.anfrage("GET", "/api/ping").status, 200);
  auto liste = warten_auf_ankuendigungen(1);
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0][6], std::to_string(p));
}

TEST_F(Heimnetz, AnkuendigerStartetMitDemListenerUndWirdAbgeholt) {
  schalten(true);
  auto liste = warten_auf_ankuendigungen(1);
  ASSERT_EQ(liste.size(), 1u);
  std::vector<std::string> erwartet = {"-f", "-d", "local", fern::instanzname(fern::rechnername()), "_quarzmolch._tcp",
                                       std::to_string(port), "pfad=/"};
  EXPECT_EQ(std::vector<std::string>(liste[0].begin() + 1, liste[0].end()), erwartet);
  pid_t avahi = std::stoi(liste[0][0]);
  auto sh = ankuendiger();
  ASSERT_TRUE(sh);
  EXPECT_TRUE(lebt(avahi));
  EXPECT_EQ(::getpgid(avahi), *sh);

  schalten(false);
  EXPECT_FALSE(ankuendiger());
  // reaped: no longer our child, not even a zombie
  EXPECT_EQ(::waitpid(*sh, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The rest of its group has been sent the signal; on a busy machine, when
  // the shell was too slow to collect it and the group had to be killed, it
  // may take a moment to go.
  EXPECT_TRUE(warten_bis([&] { return !lebt(avahi) && ::kill(-*sh, 0) == -1; }, std::chrono::seconds(10)));

  // Two switch requests at the same time leave one listener and one
  // announcer (an announcer replaced at once may never have reached its
  // registration).
  std::thread a([&] { schalten(true); }), b([&] { schalten(true); });
  a.join();
  b.join();
  auto letzter = ankuendiger();
  ASSERT_TRUE(letzter);
  ASSERT_TRUE(warten_bis(
      [&] {
        for (const auto& z : ankuendigungen())
          if (::getpgid(std::stoi(z[0])) == *letzter) return true;
        return false;
      },
      std::chrono::seconds(5)));
  int lebend = 0;
  for (const auto& z : ankuendigungen()) lebend += lebt(std::stoi(z[0]));
  EXPECT_EQ(lebend, 1);
  EXPECT_EQ(json::parse(rufen("GET", "/api/fern").inhalt)["laeuft"], true);
}

// A restart after an update ends and collects every child; when it then
// fails, the program runs on and must be announced again, and the ended
// announcer's process group must never be signalled.
TEST_F(Heimnetz, AnkuendigerNachGescheitertemNeustartErneuert) {
  schalten(true);
  ASSERT_EQ(warten_auf_ankuendigungen(1).size(), 1u);
  auto alt = ankuendiger();
  ASSERT_TRUE(alt);
  // Still running: left alone.
  fern::ankuendigung_erneuern(z);
  EXPECT_EQ(ankuendiger(), alt);
  EXPECT_EQ(ankuendigungen().size(), 1u);

  // What the restart does with its children before it replaces the program.
  ::kill(-*alt, SIGKILL);
  while (::waitpid(*alt, nullptr, 0) < 0 && errno == EINTR) {
  }
  fern::ankuendigung_erneuern(z);
  auto neu = ankuendiger();
  ASSERT_TRUE(neu);
  EXPECT_NE(*neu, *alt);
  auto liste = warten_auf_ankuendigungen(2);
  ASSERT_EQ(liste.size(), 2u);
  pid_t avahi = std::stoi(liste[1][0]);
  EXPECT_TRUE(lebt(avahi));
  EXPECT_EQ(::getpgid(avahi), *neu);
  EXPECT_EQ(liste[1][6], std::to_string(port));

  // Switched off, nothing is started again.
  schalten(false);
  fern::ankuendigung_erneuern(z);
  EXPECT_FALSE(ankuendiger());
}

TEST_F(Heimnetz, NameOhneApostroph) {
  testhilfe::Ordner o;
  std::ofstream(o.pfad() / "machine-info") << "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Lena's Laptop\"\n";
  EXPECT_EQ(fern::instanzname(fern::rechnername(o.pfad() / "machine-info")), "Quarzmolch auf Lenas Laptop");
  std::ofstream(o.pfad() / "leer") << "PRETTY_HOSTNAME=\n";
  EXPECT_FALSE(fern::rechnername(o.pfad() / "leer").empty());
  EXPECT_EQ(fern::instanzname("Mac"), "Quarzmolch auf Mac");
}

TEST_F(Heimnetz, StartStelltDenSchalterWiederHer) {
  fern::beim_start(z, heim_routen);
  EXPECT_EQ(ueberblick()["laeuft"], false);
  mit(z, [](db::Verbindung& v) { store::einstellung_setzen(v, "fern_an", "1"); });
  fern::beim_start(z, heim_routen);
  json o = ueberblick();
  EXPECT_EQ(o["laeuft"], true);
  EXPECT_EQ(o["port"], port);
}

// The start-up task may come after the window has switched the listener on:
// it leaves that listener and its announcer running.
TEST_F(Heimnetz, StartLaesstDenEingeschaltetenLaufen) {
  ASSERT_EQ(schalten(true)["laeuft"], true);
  const auto vorher = ankuendiger();
  ASSERT_TRUE(vorher);
  ASSERT_EQ(warten_auf_ankuendigungen(1).size(), 1u);
  fern::beim_start(z, heim_routen);
  EXPECT_EQ(ueberblick()["laeuft"], true);
  EXPECT_EQ(ankuendiger(), vorher);
  netzhilfe::Verbindung v(port);
  EXPECT_EQ(v.anfrage("GET", "/api/ping").status, 200);
}

// The announcer ends within seconds of the program being killed.
TEST_F(Heimnetz, AnkuendigerEndetMitDemProgramm) {
  {
    auto v = db::oeffnen(ordner.pfad() / "prozess.db");
    store::einstellung_setzen(*v, "fern_an", "1");
  }
  std::vector<std::string> umgebung;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("MW_DB=", 0) != 0) umgebung.push_back(*e);
  umgebung.push_back("MW_DB=" + (ordner.pfad() / "prozess.db").string());
  std::vector<char*> envp;
  for (auto& s : umgebung) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string programm = MW_MERKWERK;
  char* argv[] = {programm.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, programm.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  auto liste = warten_auf_ankuendigungen(1);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_EQ(liste.size(), 1u) << "the program did not restore remote access";
  pid_t avahi = std::stoi(liste[0][0]);
  EXPECT_TRUE(warten_bis([&] { return !lebt(avahi); }, std::chrono::seconds(8)));
  EXPECT_EQ(verbinden(port), -1);
}

// 200 connections that send nothing or a head at a trickle, held open
// against the home listener, take nothing from the loopback listener or from
// a paired device; the home listener cuts slow heads after a few seconds.
TEST_F(Heimnetz, LangsameVerbindungenHaltenNiemandenAuf) {
  auto lo = http_server(std::make_shared<http::Routen>(routen(z)), true);
  int lp = lo->bind_to_any_port("127.0.0.1");
  ASSERT_GT(lp, 0);
  std::thread lo_faden([&] { lo->listen_after_bind(); });
  schalten(true);
  std::string keks = "Cookie: mw_geraet=" + koppeln() + "\r\n";

  // Twenty hosts with ten connections each: each host within its share.
  std::vector<int> leer, langsam;
  for (int i = 0; i < 100; ++i) {
    leer.push_back(verbinden(port, 1 + i % 20));
    langsam.push_back(verbinden(port, 1 + i % 20));
  }
  auto begonnen = Uhr::now();
  for (int s : langsam) {
    std::string anfang = "GET /api/kinder HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Langsam: ";
    ::send(s, anfang.data(), anfang.size(), MSG_NOSIGNAL);
  }
  ASSERT_EQ(std::count(leer.begin(), leer.end(), -1) + std::count(langsam.begin(), langsam.end(), -1), 0);

  // Every answer is timed; the median must stay far below 100 ms. A single
  // answer may be late on a loaded machine for reasons of its own; starving
  // would delay every one of them (or time out).
  std::vector<std::chrono::microseconds> ping, geraet;
  auto messen = [](std::uint16_t p, const std::string& ziel, const std::string& extra,
                   std::vector<std::chrono::microseconds>& zeiten) {
    auto vorher = Uhr::now();
    netzhilfe::Verbindung v(p);
    EXPECT_EQ(v.anfrage("GET", ziel, "", extra).status, 200) << ziel;
    zeiten.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Uhr::now() - vorher));
  };
  for (int runde = 0; runde < 15; ++runde) {
    // more trickling: one byte per slow connection
    if (runde % 5 == 0)
      for (int s : langsam) ::send(s, "x", 1, MSG_NOSIGNAL);
    messen(static_cast<std::uint16_t>(lp), "/api/ping", "", ping);
    messen(port, "/api/kinder", keks, geraet);
  }
  auto bericht = [](const char* was, std::vector<std::chrono::microseconds> z) {
    std::sort(z.begin(), z.end());
    std::cout << was << ": Median " << z[z.size() / 2].count() << " µs, längste " << z.back().count()
              << " µs (" << z.size() << " Anfragen, 200 Verbindungen offen)" << std::endl;
    return z[z.size() / 2];
  };
  EXPECT_LT(bericht("Ping am Loopback", ping), std::chrono::milliseconds(100));
  EXPECT_LT(bericht("Gekoppeltes Gerät im Heimnetz", geraet), std::chrono::milliseconds(100));

  // After the head deadline every one of them has been cut.
  auto geschlossen = [](int s) {
    char b[64];
    ssize_t n = ::recv(s, b, sizeof b, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  };
  EXPECT_TRUE(warten_bis(
      [&] { return std::all_of(langsam.begin(), langsam.end(), geschlossen); },
      std::chrono::seconds(7) - std::chrono::duration_cast<std::chrono::milliseconds>(Uhr::now() - begonnen)));
  std::cout << "langsame Köpfe geschlossen nach "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Uhr::now() - begonnen).count() << " ms" << std::endl;
  EXPECT_TRUE(std::all_of(leer.begin(), leer.end(), geschlossen));
  for (int s : leer) ::close(s);
  for (int s : langsam) ::close(s);
  lo->stop();
  lo_faden.join();
}

// One host holds a small share of the home listener; once a paired device
// was seen at its address, a larger one.
TEST_F(Heimnetz, JedeAdresseEinAnteil) {
  schalten(true);
  std::string keks = "Cookie: mw_geraet=" + koppeln() + "\r\n";
  auto halten = [&](int n, int ziel) {
    std::vector<int> offen;
    for (int i = 0; i < n; ++i) offen.push_back(verbinden(port, 200));
    // A busy machine may take a while to accept and cut them all: wait
    // until the count reaches the expected share (or time runs out), then let it
    // settle once more so that a cap too small still shows.
    std::vector<bool> weg(offen.size(), false);
    int zu = 0;
    auto zaehlen = [&] {
      for (std::size_t i = 0; i < offen.size(); ++i) {
        char b;
        if (!weg[i] && ::recv(offen[i], &b, 1, MSG_DONTWAIT) == 0) {
          weg[i] = true;
          ++zu;
        }
      }
    };
    const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      zaehlen();
    } while (n - zu > ziel && std::chrono::steady_clock::now() < ende);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    zaehlen();
    for (int s : offen) ::close(s);
    return n - zu;
  };
  EXPECT_EQ(halten(40, 16), 16);
  // a paired device's request from that address
  // (until the listener has let go of the connections closed above, the
  // address may still be at its cap: try again a few times)
  std::string anfrage = "GET /api/kinder HTTP/1.1\r\nHost: 127.0.0.1\r\n" + keks + "\r\n";
  ssize_t gelesen = -1;
  for (int versuch = 0; versuch < 50 && gelesen <= 0; ++versuch) {
    if (versuch) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int s = verbinden(port, 200);
    ::send(s, anfrage.data(), anfrage.size(), MSG_NOSIGNAL);
    char b[512];
    gelesen = ::recv(s, b, sizeof b, 0);
    ::close(s);
  }
  EXPECT_GT(gelesen, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(halten(40, 40), 40);
}

// The home listener's loop never waits for the database. While long work
// holds it, a paired device's request and an agent's key wait on workers for
// their check, and /api/ping (answered by the loop) comes back at once: long
// before the database is let go, which here is only after the ping.
TEST_F(Heimnetz, SchleifeWartetNichtAufDieDatenbank) {
  schalten(true);
  const std::string keks = "Cookie: mw_geraet=" + koppeln() + "\r\n";
  auto zugang = rufen("POST", "/api/einstellungen/agent/zugang",
                      json{{"name", "Heim"}, {"rechte", {"read"}}, {"heimnetz", true}}.dump());
  ASSERT_EQ(zugang.status, 200) << zugang.inhalt;
  const std::string schluessel = json::parse(zugang.inhalt)["schluessel"];

  testhilfe::Besetzt halten(z);
  netzhilfe::Verbindung geraet(port), agent(port);
  geraet.senden("GET /api/kinder HTTP/1.1\r\nHost: 127.0.0.1\r\n" + keks + "\r\n");
  ASSERT_TRUE(warten_bis([&] { return z.db->wartende.load() >= 1; }, std::chrono::seconds(10)));
  const std::string ping_nachricht = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  agent.senden("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
               schluessel + "\r\nContent-Length: " + std::to_string(ping_nachricht.size()) + "\r\n\r\n" +
               ping_nachricht);

  const auto vorher = Uhr::now();
  netzhilfe::Verbindung ping(port);
  ping.senden("GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  pollfd p{ping.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "the home listener's loop waits for the database";
  const auto dauer = std::chrono::duration_cast<std::chrono::microseconds>(Uhr::now() - vorher);
  EXPECT_EQ(ping.lesen().status, 200);
  std::cout << "/api/ping im Heimnetz bei belegter Datenbank: " << dauer.count() << " µs" << std::endl;
  // Both checks wait for the database, neither request has been answered.
  EXPECT_TRUE(warten_bis([&] { return z.db->wartende.load() >= 2; }, std::chrono::seconds(10)));
  pollfd warten[2] = {{geraet.fd(), POLLIN, 0}, {agent.fd(), POLLIN, 0}};
  EXPECT_EQ(::poll(warten, 2, 0), 0);

  halten.freigeben();
  EXPECT_EQ(geraet.lesen().status, 200);
  auto a = agent.lesen();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(json::parse(a.inhalt), json({{"id", 1}, {"jsonrpc", "2.0"}, {"result", json::object()}}));
}

// Under a descriptor limit of 1,024 (a common hard limit), unpaired hosts
// on the home network holding far more connections than that cannot take
// the descriptors the window needs: each listener has its share of the
// limit, and the loopback listener answers every request meanwhile.
TEST_F(Heimnetz, VolleHeimseiteNimmtDemFensterKeineDeskriptoren) {
  // This process holds the many connections of the home network.
  rlimit r{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
  const std::size_t n = std::min<std::size_t>(1100, r.rlim_cur > 300 ? r.rlim_cur - 200 : 0);
  if (n < 1100) GTEST_SKIP() << "this process may open only " << r.rlim_cur << " descriptors";

  std::vector<std::string> umgebung;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("MW_DB=", 0) != 0 && s.rfind("MW_LOG=", 0) != 0 && s.rfind("DISPLAY=", 0) != 0 &&
        s.rfind("WAYLAND_DISPLAY=", 0) != 0)
      umgebung.push_back(s);
  }
  umgebung.push_back("MW_DB=" + (ordner.pfad() / "prozess.db").string());
  umgebung.push_back("MW_LOG=1");
  std::vector<char*> envp;
  for (auto& s : umgebung) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string programm = MW_MERKWERK, sh = "/bin/sh", befehl = "ulimit -n 1024 && exec \"$0\"";
  const auto protokoll = ordner.pfad() / "aus.log";
  posix_spawn_file_actions_t aktionen;
  ::posix_spawn_file_actions_init(&aktionen);
  ::posix_spawn_file_actions_addopen(&aktionen, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&aktionen, 2, protokoll.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {const_cast<char*>(sh.c_str()), const_cast<char*>("-c"), const_cast<char*>(befehl.c_str()),
                  const_cast<char*>(programm.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, sh.c_str(), &aktionen, nullptr, argv, envp.data()), 0);
  ::posix_spawn_file_actions_destroy(&aktionen);
  struct Ende {
    pid_t pid;
    ~Ende() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } ende{pid};

  // The loopback port, from the start-up's line "Merkwerk … auf http://127.0.0.1:PORT/".
  std::uint16_t lp = 0;
  warten_bis(
      [&] {
        std::ifstream ein(protokoll);
        std::string zeile;
        while (std::getline(ein, zeile))
          if (auto pos = zeile.find(" auf http://127.0.0.1:"); pos != std::string::npos)
            lp = static_cast<std::uint16_t>(std::stoi(zeile.substr(pos + 22)));
        return lp != 0;
      },
      std::chrono::seconds(20));
  ASSERT_NE(lp, 0) << "the program did not start";
  {
    netzhilfe::Verbindung v(lp);
    std::string an = R"({"an":true})";
    auto a = v.anfrage("PUT", "/api/fern", an, "Content-Type: application/json\r\n");
    ASSERT_EQ(a.status, 200) << a.inhalt;
    ASSERT_EQ(json::parse(a.inhalt)["laeuft"], true) << a.inhalt;
  }

  // 1,100 silent connections from 400 addresses, opened again as they are
  // closed, while the window asks on fresh connections.
  auto von = [](std::size_t i) { return 0x7F010000u | static_cast<std::uint32_t>(((i % 400) / 200) << 8 | (1 + i % 200)); };
  auto oeffnen = [&](std::size_t i) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in quelle{};
    quelle.sin_family = AF_INET;
    quelle.sin_addr.s_addr = htonl(von(i));
    ::bind(s, reinterpret_cast<sockaddr*>(&quelle), sizeof quelle);
    sockaddr_in adr{};
    adr.sin_family = AF_INET;
    adr.sin_port = htons(port);
    adr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(s, reinterpret_cast<sockaddr*>(&adr), sizeof adr);
    return s;
  };
  std::vector<int> heim(n);
  for (std::size_t i = 0; i < n; ++i) heim[i] = oeffnen(i);
  int beantwortet = 0, gefragt = 0;
  const auto bis = Uhr::now() + std::chrono::seconds(4);
  while (Uhr::now() < bis) {
    for (std::size_t i = 0; i < n; ++i) {
      char b;
      ssize_t g = ::recv(heim[i], &b, 1, MSG_DONTWAIT);
      if (g == 0 || (g < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
        ::close(heim[i]);
        heim[i] = oeffnen(i);
      }
    }
    ++gefragt;
    try {
      netzhilfe::Verbindung v(lp);
      beantwortet += v.anfrage("GET", "/api/kinder").status == 200;
    } catch (const std::runtime_error&) {
    }
  }
  std::cout << "Fenster: " << beantwortet << " von " << gefragt << " Anfragen beantwortet, " << n
            << " Verbindungen aus dem Heimnetz" << std::endl;
  EXPECT_GE(gefragt, 10);
  EXPECT_EQ(beantwortet, gefragt);
  for (int s : heim) ::close(s);
}

}  // namespace
