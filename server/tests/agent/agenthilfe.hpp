#pragma once
// Fixture for the agent tests: a fresh state with the real route table, a
// private HOME (key store fallback, Claude's folder, Downloads), and short
// ways to call routes with or without a key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "agent/claude.hpp"
#include "agent/zugaenge.hpp"
#include "fake_dienst.hpp"
#include "start/routen.hpp"
#include "store/store.hpp"
#include "dateihilfe.hpp"
#include "testhilfe.hpp"

namespace agenthilfe {

using json = nlohmann::json;

using testhilfe::lesen;
using testhilfe::schreiben;

class Agent : public ::testing::Test {
 protected:
  testhilfe::Ordner ordner;
  testhilfe::Ordner heim;
  // Set before the state reads its settings: a private HOME with no own
  // configuration folder, the key store's files only, and no session bus,
  // so no file manager is ever asked.
  testhilfe::Umgebung u_home{"HOME", heim.pfad().string()};
  testhilfe::Umgebung u_konfig{"XDG_CONFIG_HOME", std::nullopt};
  testhilfe::Umgebung u_bund{"MW_OHNE_SCHLUESSELBUND", "1"};
  testhilfe::Umgebung u_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  testhilfe::Umgebung u_laufzeit{"XDG_RUNTIME_DIR", std::nullopt};
  Zustand z = testhilfe::zustand(ordner);
  http::Routen r = routen(z);

  void SetUp() override { agent::befehl_festlegen(std::nullopt); }
  void TearDown() override { agent::befehl_festlegen(std::nullopt); }

  http::Antwort rufen(const std::string& methode, const std::string& ziel, const std::string& koerper = "",
                      const std::optional<std::string>& schluessel = std::nullopt,
                      const std::string& typ = "application/json") {
    auto a = testhilfe::anfrage(methode, ziel, koerper, koerper.empty() ? "" : typ);
    if (schluessel) a.kopf.emplace("Authorization", "Bearer " + *schluessel);
    return r.behandeln(a);
  }
  json erwarten(int status, const std::string& methode, const std::string& ziel, const json& koerper = nullptr,
                const std::optional<std::string>& schluessel = std::nullopt) {
    auto a = rufen(methode, ziel, koerper.is_null() ? "" : koerper.dump(), schluessel);
    EXPECT_EQ(a.status, status) << methode << " " << ziel << " " << koerper.dump() << " → " << a.inhalt;
    return a.inhalt.empty() ? json() : json::parse(a.inhalt, nullptr, false);
  }
  void fehler(int status, const std::string& text, const std::string& methode, const std::string& ziel,
              const json& koerper = nullptr, const std::optional<std::string>& schluessel = std::nullopt) {
    EXPECT_EQ(erwarten(status, methode, ziel, koerper, schluessel), json({{"fehler", text}}))
        << ziel << " " << koerper.dump();
  }

  // A new access through the settings route: {schluessel, zugang}.
  json zugang_neu(const std::vector<std::string>& rechte, const std::string& name = "Testprogramm") {
    return erwarten(200, "POST", "/api/einstellungen/agent/zugang", {{"name", name}, {"rechte", rechte}});
  }

  json sql(const std::string& abfrage, const std::vector<store::Wert>& p = {}) {
    return mit(z, [&](db::Verbindung& v) { return store::zeilen(v, abfrage, p); });
  }
  void ausfuehren(const std::string& anweisung, const std::vector<store::Wert>& p = {}) {
    mit(z, [&](db::Verbindung& v) { store::ausfuehren(v, anweisung, p); });
  }
  std::int64_t zahl(const std::string& abfrage, const std::vector<store::Wert>& p = {}) {
    return sql(abfrage, p)[0].begin()->get<std::int64_t>();
  }

  std::filesystem::path claude_ordner() const { return heim.pfad() / ".config" / "Claude"; }
  std::filesystem::path claude_datei() const { return claude_ordner() / "claude_desktop_config.json"; }
  std::filesystem::path claude_schluessel_datei() const { return ordner.pfad() / "geheim" / "mcp-claude"; }
};

}  // namespace agenthilfe
