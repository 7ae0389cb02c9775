// The framing of request heads and chunked bodies.
#include <gtest/gtest.h>

#include "http/rahmen.hpp"

namespace {

using namespace std::string_literals;

constexpr std::size_t GRENZE = 1000;

TEST(Rahmen, KopfendeMitCrlfUndLf) {
  EXPECT_EQ(http::kopf_ende("GET / HTTP/1.1\r\nHost: a\r\n\r\nREST"), 27u);
  EXPECT_EQ(http::kopf_ende("GET / HTTP/1.1\nHost: a\n\nREST"), 24u);
  EXPECT_FALSE(http::kopf_ende("GET / HTTP/1.1\r\nHost: a\r\n"));
  EXPECT_FALSE(http::kopf_ende("GET / HTTP/1.1\r\nHost: a\r\n\r"));
  // a search that resumes where the last one stopped finds the same end
  std::string s = "GET / HTTP/1.1\r\nHost: a\r\n";
  EXPECT_FALSE(http::kopf_ende(s));
  s += "\r\n";
  EXPECT_EQ(http::kopf_ende(s, 26), 27u);
}

TEST(Rahmen, GueltigeKoepfe) {
  auto k = http::kopf_lesen("POST /a?b=1 HTTP/1.1\r\nHost: x\r\nContent-Length:  12 \r\nExpect: 100-Continue\r\n", GRENZE);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->methode, "POST");
  EXPECT_EQ(k->ziel, "/a?b=1");
  EXPECT_EQ(k->laenge, 12u);
  EXPECT_TRUE(k->weiter_erwartet);
  EXPECT_TRUE(k->offen_halten);
  EXPECT_EQ(k->felder.find("host")->second, "x");

  k = http::kopf_lesen("GET / HTTP/1.0\r\n", GRENZE);
  ASSERT_TRUE(k);
  EXPECT_FALSE(k->offen_halten);
  k = http::kopf_lesen("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n", GRENZE);
  EXPECT_TRUE(k && k->offen_halten);
  k = http::kopf_lesen("GET / HTTP/1.1\r\nConnection: foo, close\r\n", GRENZE);
  EXPECT_TRUE(k && !k->offen_halten);
  k = http::kopf_lesen("POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n", GRENZE);
  EXPECT_TRUE(k && k->gestueckelt);
  EXPECT_TRUE(http::kopf_lesen("GET / HTTP/1.1\r\nContent-Length: 1000\r\n", GRENZE));
  EXPECT_TRUE(http::kopf_lesen("GET / HTTP/1.1\r\nX-Wert: \xc3\xa4\tb\r\n", GRENZE));
}

TEST(Rahmen, KaputteKoepfe) {
  const char* faelle[] = {
      "GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 6\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n",
      "POST / HTTP/1.1\r\nOrigin: http://a\r\nORIGIN: http://a\r\n",
      "POST / HTTP/1.1\r\nContent-Length: -1\r\n",
      "POST / HTTP/1.1\r\nContent-Length: +5\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 1001\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n",
      "POST / HTTP/1.1\r\nContent-Length: abc\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n",
      "POST / HTTP/1.1\r\nContent-Length: \r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
      "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n",
      "GET http://127.0.0.1/ HTTP/1.1\r\n",
      "GET * HTTP/1.1\r\n",
      "GET a/b HTTP/1.1\r\n",
      "GET  / HTTP/1.1\r\n",
      "GET / HTTP/1.1 \r\n",
      "GET / HTTP/2.0\r\n",
      "GET / http/1.1\r\n",
      "GET /\r\n",
      "G(T / HTTP/1.1\r\n",
      "\r\n",
      "GET / HTTP/1.1\r\n Host: a\r\n",
      "GET / HTTP/1.1\r\nHost : a\r\n",
      "GET / HTTP/1.1\r\nKein Doppelpunkt\r\n",
      "GET / HTTP/1.1\r\n: leer\r\n",
      "GET /\x01 HTTP/1.1\r\n",
  };
  for (const char* f : faelle) {
    SCOPED_TRACE(f);
    EXPECT_FALSE(http::kopf_lesen(f, GRENZE));
  }
  EXPECT_FALSE(http::kopf_lesen(std::string("GET / HTTP/1.1\r\nX: a\0b\r\n", 25), GRENZE));
  EXPECT_FALSE(http::kopf_lesen("GET / HTTP/1.1\r\nX: a\rb\r\n", GRENZE));
}

std::string entstuecken(std::string_view ein, http::Stuecke::Stand* stand, std::size_t* genommen, std::size_t schritt) {
  http::Stuecke s;
  std::string aus;
  std::size_t g = 0;
  while (g < ein.size() && s.stand() == http::Stuecke::Stand::weiter) {
    auto teil = ein.substr(g, std::min(schritt, ein.size() - g));
    g += s.fuettern(teil, [&](const char* d, std::size_t n) { aus.append(d, n); });
  }
  *stand = s.stand();
  *genommen = g;
  return aus;
}

TEST(Rahmen, GestueckelteKoerper) {
  using S = http::Stuecke::Stand;
  struct Fall {
    std::string ein;
    S stand;
    std::string daten;
  } faelle[] = {
      {"5\r\nhallo\r\n6;x=y\r\n welt!\r\n0\r\n\r\nGET", S::fertig, "hallo welt!"},
      {"A\nabcdefghij\n0\nTrailer: 1\n\n", S::fertig, "abcdefghij"},
      {"5\r\nhallo\r\n", S::weiter, "hallo"},
      {"5\r\nhalloX\r\n", S::kaputt, "hallo"},
      {"g\r\n", S::kaputt, ""},
      {"\r\n", S::kaputt, ""},
      {"11111111111111111\r\n", S::kaputt, ""},
      {"0\r\nX\r\n", S::weiter, ""},
      {"2;a=\"b c\"\t\r\nxx\r\n0\r\nT: v\t1\r\n\r\n", S::fertig, "xx"},
      // extensions and trailer lines: no control byte, no byte above 0x7E,
      // no bare CR, no extension ended by a bare LF
      {"2;\nxx\r\n0\r\n\r\n", S::kaputt, ""},
      {"2;a\x00\r\nxx\r\n0\r\n\r\n"s, S::kaputt, ""},
      {"2;a\x7f\r\nxx\r\n0\r\n\r\n", S::kaputt, ""},
      {"2;a\xff\r\nxx\r\n0\r\n\r\n", S::kaputt, ""},
      {"2;a\rb\r\nxx\r\n0\r\n\r\n", S::kaputt, ""},
      {"2\r\nxx\r\n0\r\nT: a\x00\r\n\r\n"s, S::kaputt, "xx"},
      {"2\r\nxx\r\n0\r\nT: a\x7f\r\n\r\n", S::kaputt, "xx"},
      {"2\r\nxx\r\n0\r\nT: \xff\r\n\r\n", S::kaputt, "xx"},
      {"2\r\nxx\r\n0\r\nT: a\rb\r\n\r\n", S::kaputt, "xx"},
      {"2\r\nxx\r\n0\r\n\x01\r\n\r\n", S::kaputt, "xx"},
  };
  for (const auto& f : faelle) {
    for (std::size_t schritt : {std::size_t{1}, std::size_t{3}, f.ein.size()}) {
      SCOPED_TRACE(f.ein + " in Schritten von " + std::to_string(schritt));
      S stand;
      std::size_t genommen;
      EXPECT_EQ(entstuecken(f.ein, &stand, &genommen, schritt), f.daten);
      EXPECT_EQ(stand, f.stand);
      if (f.stand == S::fertig) EXPECT_EQ(f.ein.substr(genommen), f.ein.substr(f.ein.size() - (f.ein.back() == 'T' ? 3 : 0)));
    }
  }
}

}  // namespace
