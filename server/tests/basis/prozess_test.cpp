#include "basis/prozess.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(Prozess, NichtStartbar) {
  EXPECT_FALSE(prozess::starten({"/gibt/es/nicht"}).gestartet);
  EXPECT_FALSE(prozess::starten({}).gestartet);
  EXPECT_FALSE(prozess::starten({"gibt-es-nicht-merkwerk"}, {.warten = false}).gestartet);
}

}  // namespace
