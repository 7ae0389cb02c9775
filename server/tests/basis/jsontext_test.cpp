#include "basis/jsontext.hpp"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

TEST(JsonText, FeldLeser) {
  const json j = json::parse(
      R"({"t":" a ","n":-3,"gross":18446744073709551615,"f":2.0,"b":true,"null":null,"s":"5"})");
  EXPECT_EQ(jsontext::text_feld(j, "t"), " a ");  // untrimmed
  EXPECT_EQ(jsontext::text_feld(j, "n"), std::nullopt);
  EXPECT_EQ(jsontext::text_feld(j, "fehlt"), std::nullopt);
  EXPECT_EQ(jsontext::zahl_feld(j, "n"), -3);
  EXPECT_EQ(jsontext::zahl_feld(j, "gross"), std::nullopt);  // beyond signed 64 bits
  EXPECT_EQ(jsontext::zahl_feld(j, "f"), std::nullopt);
  EXPECT_EQ(jsontext::zahl_feld(j, "s"), std::nullopt);
  EXPECT_EQ(jsontext::zahl_wert(json(9223372036854775807ull)), INT64_MAX);  // unsigned, but fits
  EXPECT_EQ(jsontext::zahl_wert(j["gross"]), std::nullopt);
  EXPECT_EQ(jsontext::zahl_wert(j["f"]), std::nullopt);
  EXPECT_EQ(jsontext::wahr_feld(j, "b"), true);
  EXPECT_EQ(jsontext::wahr_feld(j, "n"), std::nullopt);
  EXPECT_TRUE(jsontext::text_oder_null(j, "t"));
  EXPECT_TRUE(jsontext::text_oder_null(j, "null"));
  EXPECT_TRUE(jsontext::text_oder_null(j, "fehlt"));
  EXPECT_FALSE(jsontext::text_oder_null(j, "n"));
  EXPECT_EQ(jsontext::feld(j, "fehlt"), nullptr);
  // no object: every member is missing
  for (const json& kein : {json::array({1}), json("t"), json()}) {
    EXPECT_EQ(jsontext::feld(kein, "t"), nullptr);
    EXPECT_EQ(jsontext::text_feld(kein, "t"), std::nullopt);
  }
}

}  // namespace

// Both readers refuse what is not one whole JSON text and too deep nesting;
// only lesen_genau looks for a key given twice, at any depth.
TEST(JsonText, LesenUndLesenGenau) {
  const std::string tief = std::string(jsontext::MAX_TIEFE + 1, '[') + std::string(jsontext::MAX_TIEFE + 1, ']');
  const std::string flach = std::string(jsontext::MAX_TIEFE, '[') + std::string(jsontext::MAX_TIEFE, ']');
  struct Fall {
    std::string text;
    bool gut;
    bool doppelt;
  } faelle[] = {
      {R"({"a":1,"b":{"c":2}})", true, false},
      {R"({"a":1,"b":{"c":2,"c":3}})", true, true},
      {R"([{"a":1},{"a":2}])", true, false},
      {R"({"a":1} x)", false, false},
      {"{\"a\":\"\xff\"}", false, false},
      {tief, false, false},
      {flach, true, false},
  };
  for (const auto& f : faelle) {
    auto genau = jsontext::lesen_genau(f.text);
    EXPECT_EQ(genau.wert.has_value(), f.gut) << f.text.substr(0, 40);
    EXPECT_EQ(genau.doppelt, f.doppelt) << f.text.substr(0, 40);
    EXPECT_EQ(jsontext::lesen(f.text).has_value(), f.gut) << f.text.substr(0, 40);
  }
}
