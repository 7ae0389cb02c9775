/*
 * Feeds requests directly into two route tables built around one shared state, so a device paired
 * through the loopback table is known to the home table too. Pairing fetches a one-time style code
 * first, then posts it with a name and takes the token out of the cookie in the answer. Tearing
 * down stops remote access, which a test may have switched on.
 */
#pragma once
// Fixture for the remote-access tests: a fresh state with the real route
// table, requests as they come from the loopback or the home listener, and
// a paired device.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "fern/fern.hpp"
#include "fern/heimnetz.hpp"
#include "start/routen.hpp"
#include "store/store.hpp"
#include "testhilfe.hpp"

namespace fernhilfe {

using json = nlohmann::json;

class Fern : public ::testing::Test {
 protected:
  // Declared first because z is built from it, and both route tables from z.
  testhilfe::Ordner ordner;
  Zustand z = testhilfe::zustand(ordner);
  http::Routen r = routen(z);
  std::shared_ptr<const http::Routen> heim = heim_routen(z);

  void TearDown() override { fern::stoppen(z); }

  // A loopback request.
  http::Antwort rufen(const std::string& methode, const std::string& ziel, const std::string& koerper = "",
                      const std::string& gegenueber = "127.0.0.1") {
    auto a = testhilfe::anfrage(methode, ziel, koerper, koerper.empty() ? "" : "application/json");
    a.gegenueber = gegenueber;
    return r.behandeln(a);
  }
  // A request through the home listener's table.
  http::Antwort heim_rufen(const std::string& methode, const std::string& ziel,
                           const std::vector<std::pair<std::string, std::string>>& kopf = {},
                           const std::string& koerper = "") {
    auto a = testhilfe::anfrage(methode, ziel, koerper, koerper.empty() ? "" : "application/json");
    a.kopf.erase("Host");
    a.kopf.emplace("Host", "tablet-test.local:8795");
    // Applied after the default Host, so a test can replace that one too; erasing first leaves a
    // single value per name.
    for (const auto& [k, w] : kopf) {
      a.kopf.erase(k);
      a.kopf.emplace(k, w);
    }
    // These two fields mark the request as coming from another device in the home network.
    a.loopback = false;
    a.gegenueber = "192.168.178.20";
    return heim->behandeln(a);
  }
  json ueberblick() { return json::parse(rufen("GET", "/api/fern").inhalt); }
  std::string code() {
    auto a = rufen("POST", "/api/fern/code");
    EXPECT_EQ(a.status, 200);
    return json::parse(a.inhalt)["code"].get<std::string>();
  }
  // Pairs a device; its token.
  std::string koppeln(const std::string& name = "Tablet") {
    auto a = rufen("POST", "/api/koppeln", json{{"code", code()}, {"name", name}}.dump());
    EXPECT_EQ(a.status, 200) << a.inhalt;
    for (const auto& [k, w] : a.kopf) {
      std::smatch m;
      // Returns only the 64 hex digits; a test puts them into its own Cookie header. Without a
      // matching cookie the test fails and gets an empty token.
      if (k == "Set-Cookie" && std::regex_search(w, m, std::regex("^mw_geraet=([0-9a-f]{64});"))) return m[1];
    }
    ADD_FAILURE() << "kein Cookie";
    return "";
  }
  json sql(const std::string& abfrage) {
    return mit(z, [&](db::Verbindung& v) { return store::zeilen(v, abfrage); });
  }
};

}  // namespace fernhilfe
