/*
 * Checks the number readers of zahl at their edges: two take a whole text or give nullopt, the
 * third takes a run of digits from a position and moves it on.
 */
#include "basis/zahl.hpp"

#include <gtest/gtest.h>

namespace {

// The negative limit's magnitude is one above INT64_MAX, so a reader that first builds the
// positive value in signed 64 bits would refuse or overflow it.
TEST(Zahl, GanzLesen) {
  struct Fall {
    const char* text;
    std::optional<std::int64_t> wert;
  } faelle[] = {
      {"0", 0},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"--5", std::nullopt},
      {"++5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
      {"١", std::nullopt},  // only ASCII digits
  };
  for (const auto& f : faelle) EXPECT_EQ(zahl::ganz_lesen(f.text), f.wert) << f.text;
}

TEST(Zahl, NatuerlichLesenMitObergrenze) {
  EXPECT_EQ(zahl::natuerlich_lesen("65535", 65535), 65535u);
  // The cap bounds the value, not the digit count: 065535 has six digits and passes.
  EXPECT_EQ(zahl::natuerlich_lesen("+065535", 65535), 65535u);
  EXPECT_EQ(zahl::natuerlich_lesen("65536", 65535), std::nullopt);
  EXPECT_EQ(zahl::natuerlich_lesen("-1"), std::nullopt);
  EXPECT_EQ(zahl::natuerlich_lesen("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(zahl::natuerlich_lesen("18446744073709551616"), std::nullopt);
  EXPECT_EQ(zahl::natuerlich_lesen("0", 0), 0u);
  EXPECT_EQ(zahl::natuerlich_lesen("1", 0), std::nullopt);
}

TEST(Zahl, ZiffernLesenStelltDenZeigerWeiter) {
  std::size_t i = 1;
  EXPECT_EQ(zahl::ziffern_lesen("x12345y", i, 3, 1000), 123u);
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(zahl::ziffern_lesen("x12345y", i, 9, 1000), 45u);
  EXPECT_EQ(i, 6u);
  // Index 6 holds the y: without a digit the result is nullopt, not 0, and i stays.
  EXPECT_EQ(zahl::ziffern_lesen("x12345y", i, 9, 1000), std::nullopt);
  EXPECT_EQ(i, 6u);
  i = 0;
  // a long run of digits stays at the cap instead of overflowing
  EXPECT_EQ(zahl::ziffern_lesen(std::string(40, '9'), i, std::string::npos, 1000), 1000u);
  // All 40 digits are consumed although the value stopped at 1000.
  EXPECT_EQ(i, 40u);
}

}  // namespace
