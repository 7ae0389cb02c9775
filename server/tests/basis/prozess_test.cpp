#include "basis/prozess.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

namespace {

TEST(Prozess, AusgabeCodeUndSignal) {
  auto e = prozess::starten({"/bin/sh", "-c", "printf 'aus'; printf 'fehler' >&2; read x; exit 3"},
                            {.warten = true, .mitlesen = true});
  ASSERT_TRUE(e.gestartet);
  EXPECT_EQ(e.code, 3);
  EXPECT_EQ(e.ausgabe, "aus");
  EXPECT_EQ(e.fehlerausgabe, "fehler");

  // large outputs on both streams at once must not block each other
  auto gross = prozess::starten({"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"},
                                {.warten = true, .mitlesen = true});
  EXPECT_EQ(gross.code, 0);
  EXPECT_EQ(gross.ausgabe.size(), 300000u);
  EXPECT_EQ(gross.fehlerausgabe.size(), 300000u);

  auto beendet = prozess::starten({"/bin/sh", "-c", "kill -TERM $$"});
  EXPECT_FALSE(beendet.code);
  EXPECT_EQ(beendet.signal, 15);

  // arguments reach the program as they are, never through a shell
  auto argumente = prozess::starten({"/bin/echo", "a b", "$(id)", ";x"}, {.warten = true, .mitlesen = true});
  EXPECT_EQ(argumente.ausgabe, "a b $(id) ;x\n");
}

TEST(Prozess, NurDieDreiStandardkanaeleWerdenVererbt) {
  int fd = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 57), 57);
  auto e = prozess::starten(
      {"/bin/sh", "-c", "for n in 0 1 2 3 4 5 6 57; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done"},
      {.warten = true, .mitlesen = true});
  ::close(57);
  ::close(fd);
  EXPECT_EQ(e.ausgabe, "0 1 2 ");
}

TEST(Prozess, FristUndObergrenzeBeendenDasKind) {
  using namespace std::chrono_literals;
  // a child that keeps running past its time is killed and reaped, also one
  // that closed its output early
  for (const char* skript : {"sleep 30", "exec >&- 2>&-; sleep 30"}) {
    auto start = std::chrono::steady_clock::now();
    auto e = prozess::starten({"/bin/sh", "-c", skript}, {.warten = true, .mitlesen = true, .frist = 300ms});
    EXPECT_TRUE(e.zu_lange) << skript;
    EXPECT_EQ(e.signal, 9) << skript;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << skript;
  }
  auto ohne_lesen = prozess::starten({"/bin/sh", "-c", "sleep 30"}, {.warten = true, .frist = 200ms});
  EXPECT_TRUE(ohne_lesen.zu_lange);
  EXPECT_EQ(ohne_lesen.signal, 9);

  // output beyond the cap on either stream ends the child
  for (const char* skript : {"yes", "yes >&2"}) {
    auto e = prozess::starten({"/bin/sh", "-c", skript}, {.warten = true, .mitlesen = true, .obergrenze = 100000});
    EXPECT_TRUE(e.zu_gross) << skript;
    EXPECT_FALSE(e.zu_lange) << skript;
    EXPECT_FALSE(e.code) << skript;
  }

  // within both limits nothing changes
  auto gut = prozess::starten({"/bin/sh", "-c", "printf abc; exit 2"},
                              {.warten = true, .mitlesen = true, .frist = 10s, .obergrenze = 3});
  EXPECT_EQ(gut.code, 2);
  EXPECT_EQ(gut.ausgabe, "abc");
  EXPECT_FALSE(gut.zu_lange || gut.zu_gross);
}

TEST(Prozess, NichtStartbar) {
  EXPECT_FALSE(prozess::starten({"/gibt/es/nicht"}).gestartet);
  EXPECT_FALSE(prozess::starten({}).gestartet);
  EXPECT_FALSE(prozess::starten({"gibt-es-nicht-merkwerk"}, {.warten = false}).gestartet);
}

}  // namespace
