// The page helper process: results through shared memory, and each way a job can end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "abgeschirmt.hpp"

namespace ocr {
namespace {

using namespace std::chrono_literals;

TEST(Helfer, JedesEndeEinesAuftrags) {
  GeteilterSpeicher platz(1 << 20);
  int* ergebnis = reinterpret_cast<int*>(platz.daten());
  Helfer helfer([&](int nummer) {
    if (nummer == 1) ::kill(::getpid(), SIGKILL);  // dies in the job, as on a crash
    if (nummer == 2) throw std::runtime_error("kaputt");
    if (nummer == 3) std::this_thread::sleep_for(60s);  // far past its limit
    ergebnis[0] = nummer * 10;
    ergebnis[1] = static_cast<int>(::getpid());
  });
  EXPECT_EQ(helfer.auftrag(0, 5s), Ausgang::fertig);
  EXPECT_EQ(ergebnis[0], 0);
  const int erstes = ergebnis[1];
  EXPECT_NE(erstes, static_cast<int>(::getpid()));  // done in a child
  EXPECT_EQ(helfer.auftrag(4, 5s), Ausgang::fertig);
  EXPECT_EQ(ergebnis[0], 40);
  EXPECT_EQ(ergebnis[1], erstes);  // the same child goes on with the next job

  EXPECT_EQ(helfer.auftrag(2, 5s), Ausgang::gescheitert);
  EXPECT_EQ(helfer.auftrag(1, 5s), Ausgang::gescheitert);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(helfer.auftrag(3, 300ms), Ausgang::zuLange);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // After a crash or a kill the next job gets a fresh child.
  EXPECT_EQ(helfer.auftrag(5, 5s), Ausgang::fertig);
  EXPECT_EQ(ergebnis[0], 50);
  EXPECT_NE(ergebnis[1], erstes);
}

}  // namespace
}  // namespace ocr
