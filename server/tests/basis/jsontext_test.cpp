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

// A malformed text is described in the library's own words, as its plain
// reader describes it (clients see the description after the 400's
// beginning); a key given twice keeps its last value, as there.
TEST(JsonText, FehlerWieDieBibliothek) {
  for (std::string text : {"{", "[1] x", "", "1e999", "{\"a\":\"\xff\"}", "[1,]", "{\"a\" 1}", "\"\\ud800\"",
                           "-", "{\"a\":1}}"}) {
    std::string erwartet;
    try {
      json::parse(text);
    } catch (const json::exception& e) {
      erwartet = e.what();
    }
    ASSERT_FALSE(erwartet.empty()) << text;
    auto g = jsontext::lesen_mit_grund(text);
    EXPECT_FALSE(g.wert) << text;
    EXPECT_EQ(g.fehler, erwartet);
    EXPECT_EQ(jsontext::lesen_genau(text).fehler, erwartet);
  }
  EXPECT_EQ(jsontext::lesen_genau(R"({"a":1,"a":{"b":2}})").wert, json::parse(R"({"a":{"b":2}})"));
  EXPECT_EQ(jsontext::lesen(R"([18446744073709551615,-1,1.5,"ä",null,true])"),
            json::parse(R"([18446744073709551615,-1,1.5,"ä",null,true])"));
}

// Long arrays of small values, the shapes that cost the most per byte, at
// the default body limit: read whole, and their memory is asked for in
// steps as it grows. A budget that runs out stops the reading.
TEST(JsonText, VieleKleineWerteImSpeicherrahmen) {
  for (std::string wert : {"{}", "[]", "\"\""}) {
    std::string text = "{\"x\":[";
    while (text.size() + 3 < 2 * 1024 * 1024) text += wert + ",";
    text += wert + "]}";
    const std::size_t n = (text.size() - 8) / 3 + 1;
    std::size_t gegeben = 0;
    const jsontext::Speicher reich = [&](std::size_t schritt) {
      EXPECT_EQ(schritt, jsontext::SPEICHER_SCHRITT);
      gegeben += schritt;
      return true;
    };
    auto g = jsontext::lesen_genau(text, &reich);
    ASSERT_TRUE(g.wert) << wert << g.fehler;
    EXPECT_EQ((*g.wert)["x"].size(), n);
    EXPECT_EQ((*g.wert)["x"][n - 1], json::parse(wert));
    EXPECT_EQ(g.gebucht, gegeben);
    // each value costs its slot and what it allocates, some 20 to 40 bytes per byte of text
    EXPECT_GT(g.groesse, 16 * text.size()) << wert;
    EXPECT_LT(g.groesse, 40 * text.size()) << wert;
    EXPECT_LE(g.groesse, g.gebucht);
    EXPECT_GT(g.groesse + jsontext::SPEICHER_SCHRITT, g.gebucht);

    std::size_t rest = 8;
    const jsontext::Speicher knapp = [&](std::size_t) { return rest-- > 0; };
    auto k = jsontext::lesen_mit_grund(text, &knapp);
    EXPECT_FALSE(k.wert);
    EXPECT_TRUE(k.zu_gross);
    EXPECT_EQ(k.gebucht, 8 * jsontext::SPEICHER_SCHRITT);
  }
  // what needs no memory of its own asks for none
  const jsontext::Speicher nie = [](std::size_t) -> bool { throw std::logic_error("gefragt"); };
  EXPECT_EQ(jsontext::lesen_genau("12", &nie).wert, json(12));
}
