#include "basis/datei.hpp"

#include <gtest/gtest.h>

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

}  // namespace
