#include "basis/datei.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testhilfe.hpp"

namespace {

TEST(Datei, LiestAlleBytesUndNenntDenGrund) {
  testhilfe::Ordner ordner;
  const std::string bytes("a\0b\r\n", 5);
  {
    std::ofstream aus(ordner.pfad() / "roh.bin", std::ios::binary);
    aus << bytes;
  }
  std::error_code f = std::make_error_code(std::errc::io_error);
  EXPECT_EQ(datei::lesen(ordner.pfad() / "roh.bin", f), bytes);
  EXPECT_FALSE(f);  // an earlier error does not stay behind
  EXPECT_EQ(datei::lesen(ordner.pfad() / "roh.bin"), bytes);

  EXPECT_EQ(datei::lesen(ordner.pfad() / "fehlt", f), std::nullopt);
  EXPECT_EQ(f, std::errc::no_such_file_or_directory);
  // a folder opens but cannot be read as a file
  EXPECT_EQ(datei::lesen(ordner.pfad(), f), std::nullopt);
  EXPECT_EQ(f, std::errc::is_a_directory);
  EXPECT_EQ(datei::lesen(ordner.pfad()), std::nullopt);
}

// In a folder where anything may lie, only a regular file of bounded size
// is read: a link is not followed, a pipe refused without waiting for a
// writer (it would wait for good), a folder refused, a large file refused.
TEST(Datei, BegrenztNurEineGewoehnlicheDatei) {
  testhilfe::Ordner ordner;
  const auto p = ordner.pfad();
  {
    std::ofstream(p / "klein.jpg", std::ios::binary) << std::string(100, 'j');
    std::ofstream(p / "geheim.txt") << "nicht für jeden";
  }
  std::filesystem::create_symlink(p / "geheim.txt", p / "link.jpg");
  ASSERT_EQ(::mkfifo((p / "rohr.jpg").c_str(), 0600), 0);
  std::error_code f;
  EXPECT_EQ(datei::lesen_begrenzt(p / "klein.jpg", 100, f), std::string(100, 'j'));
  EXPECT_FALSE(f);
  struct Fall {
    const char* name;
    std::size_t hoechstens;
    std::errc grund;
  } faelle[] = {
      {"klein.jpg", 99, std::errc::file_too_large},
      {"link.jpg", 1000, std::errc::too_many_symbolic_link_levels},
      {"rohr.jpg", 1000, std::errc::invalid_argument},
      {"", 1000, std::errc::invalid_argument},  // the folder itself
      {"fehlt.jpg", 1000, std::errc::no_such_file_or_directory},
  };
  for (const auto& fall : faelle) {
    EXPECT_EQ(datei::lesen_begrenzt(p / fall.name, fall.hoechstens, f), std::nullopt) << fall.name;
    EXPECT_EQ(f, fall.grund) << fall.name;
  }
}

}  // namespace
