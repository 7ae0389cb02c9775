#include <gtest/gtest.h>
#include <omp.h>

#include <thread>
#include <vector>

// The test program links the same definitions as mw-ocr; without them libgomp would run these
// regions on several threads.

TEST(Einzelfaden, AbschnitteLaufenJeEinmalNacheinanderAufDemRufendenFaden) {
  const std::thread::id rufer = std::this_thread::get_id();
  std::vector<int> folge, innen;
  std::vector<std::thread::id> faeden;
#pragma omp parallel sections num_threads(4)
  {
#pragma omp section
    {
      folge.push_back(1);
      faeden.push_back(std::this_thread::get_id());
      // A construct opened inside a section leaves the outer one where it was.
#pragma omp parallel sections num_threads(4)
      {
#pragma omp section
        innen.push_back(10);
#pragma omp section
        innen.push_back(20);
      }
    }
#pragma omp section
    {
      folge.push_back(2);
      faeden.push_back(std::this_thread::get_id());
    }
#pragma omp section
    {
      folge.push_back(3);
      faeden.push_back(std::this_thread::get_id());
    }
  }
  EXPECT_EQ(folge, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(innen, (std::vector<int>{10, 20}));
  EXPECT_EQ(faeden, (std::vector<std::thread::id>(3, rufer)));
}

TEST(Einzelfaden, SchleifeNimmtAlleDurchgaengeAufDemRufendenFaden) {
  const std::thread::id rufer = std::this_thread::get_id();
  std::vector<int> gesehen(1000, 0);
  bool nurRufer = true;
  int teamgroesse = 0;
#pragma omp parallel for num_threads(4) schedule(static)
  for (int i = 0; i < 1000; ++i) {
    ++gesehen[static_cast<size_t>(i)];
    if (std::this_thread::get_id() != rufer) nurRufer = false;
    teamgroesse = omp_get_num_threads();
  }
  EXPECT_EQ(gesehen, std::vector<int>(1000, 1));
  EXPECT_TRUE(nurRufer);
  EXPECT_EQ(teamgroesse, 1);
}
