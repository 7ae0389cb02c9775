#pragma once
// Shared set-up of the card-box tests: a state around a fresh database with
// a fixed "today", the route table, children and subjects inserted directly.
#include <string>

#include <gtest/gtest.h>

#include "karten/vokabeln_import.hpp"
#include "store/hilfen.hpp"
#include "start/routen.hpp"
#include "store/store.hpp"
#include "testhilfe.hpp"

namespace kartenhilfe {

using json = nlohmann::json;

inline const Datum HEUTE{std::chrono::year{2026}, std::chrono::month{3}, std::chrono::day{10}};

inline std::string tag(int tage) {
  return datum_text(Datum{std::chrono::sys_days(HEUTE) + std::chrono::days(tage)});
}

// The file reader's answer: the pairs as "a|b" lines, or "400 " and the
// refusal's text.
inline std::string gelesen(std::string_view bytes) {
  try {
    std::string aus;
    for (const auto& [a, b] : store::tabelle_lesen(bytes)) aus += a + "|" + b + "\n";
    return aus;
  } catch (const store::Fehler& f) {
    return "400 " + f.text();
  }
}

class Karten : public ::testing::Test {
 protected:
  void SetUp() override { heute_festlegen(HEUTE); }
  void TearDown() override { heute_festlegen(std::nullopt); }

  json sql(const std::string& s, const std::vector<store::Wert>& p = {}) {
    return mit(z, [&](db::Verbindung& v) { return store::zeilen(v, s, p); });
  }
  void kind(std::int64_t id, const std::string& land = "AT") {
    sql("INSERT INTO kinder(id,uid,name,land,erstellt) VALUES(?,?,'Kind',?,'2026-01-01T00:00:00')",
        {id, "k" + std::to_string(id), land});
  }
  void fach(std::int64_t id, std::int64_t kind_id, const std::string& name, std::int64_t sortierung = 0) {
    sql("INSERT INTO faecher(id,uid,kind_id,name,sortierung) VALUES(?,?,?,?,?)",
        {id, "f" + std::to_string(id), kind_id, name, sortierung});
  }
  http::Antwort los(const std::string& methode, const std::string& ziel, const std::string& koerper = "",
                    const std::string& typ = "application/json") {
    return r.behandeln(testhilfe::anfrage(methode, ziel, koerper, typ));
  }
  // A card row by word.
  json karte(const std::string& fremd, const std::string& art = "vokabel") {
    json z = sql("SELECT * FROM vokabeln WHERE fremd=? AND art=?", {fremd, art});
    return z.empty() ? json() : z[0];
  }

  testhilfe::Ordner ordner;
  Zustand z = testhilfe::zustand(ordner);
  http::Routen r = routen(z);
};

}  // namespace kartenhilfe
