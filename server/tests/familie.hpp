#pragma once
// Fixture for the family-record tests: a fresh database in a temporary data
// folder, the real route table, and short ways to call it and to look into
// the database.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/hilfen.hpp"
#include "start/routen.hpp"
#include "store/store.hpp"
#include "testhilfe.hpp"

namespace familie {

using json = nlohmann::json;

class Familie : public ::testing::Test {
 protected:
  testhilfe::Ordner ordner;
  Zustand z = testhilfe::zustand(ordner);
  http::Routen r = routen(z);

  http::Antwort rufen(const std::string& methode, const std::string& ziel, const std::string& koerper = "") {
    return r.behandeln(testhilfe::anfrage(methode, ziel, koerper));
  }
  // The JSON of an answer that must have `status`.
  json erwarten(int status, const std::string& methode, const std::string& ziel,
                const json& koerper = nullptr) {
    http::Antwort a = koerper.is_null() ? rufen(methode, ziel) : rufen(methode, ziel, koerper.dump());
    EXPECT_EQ(a.status, status) << methode << " " << ziel << " " << koerper.dump() << " → " << a.inhalt;
    return a.inhalt.empty() ? json() : json::parse(a.inhalt, nullptr, false);
  }
  // {"fehler": text} with `status`.
  void fehler(int status, const std::string& text, const std::string& methode, const std::string& ziel,
              const json& koerper = nullptr) {
    EXPECT_EQ(erwarten(status, methode, ziel, koerper), json({{"fehler", text}}))
        << ziel << " " << koerper.dump();
  }
  std::int64_t kind_neu(json koerper) {
    return erwarten(200, "POST", "/api/kinder", koerper)["id"].get<std::int64_t>();
  }

  // The state as a request begun now carries it: on the demo's database
  // while one runs. sql and schreiben look at that database.
  Zustand jetzt() const {
    Zustand l = z;
    l.sitzung = z.db->nummer.load();
    return l;
  }
  json sql(const std::string& abfrage, const std::vector<store::Wert>& p = {}) {
    return mit(jetzt(), [&](db::Verbindung& v) { return store::zeilen(v, abfrage, p); });
  }
  std::int64_t zahl(const std::string& abfrage, const std::vector<store::Wert>& p = {}) {
    return sql(abfrage, p)[0].begin()->get<std::int64_t>();
  }
  // A page row (no file is written); answers its id.
  std::int64_t quelle_neu(std::int64_t kind, store::Wert fach, store::Wert datei,
                          const std::string& status = "neu") {
    schreiben(
        "INSERT INTO quellen(uid,kind_id,fach_id,datei,status,erstellt,geaendert) "
        "VALUES(?,?,?,?,?,'2026-01-01T00:00:00','2026-01-01T00:00:00')",
        {store::uid(), kind, fach, datei, status});
    return zahl("SELECT max(id) FROM quellen");
  }
  void schreiben(const std::string& anweisung, const std::vector<store::Wert>& p = {}) {
    mit(jetzt(), [&](db::Verbindung& v) { store::ausfuehren(v, anweisung, p); });
  }
};

}  // namespace familie
