#pragma once
// Set-up of the exercise tests: the card-box fixture (fresh database, fixed
// "today", the route table, children and subjects) with the fake AI service
// (the maker's relay, the default provider) on 127.0.0.1, and pages, released
// learning units and exams inserted directly.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_dienst.hpp"
#include "kartenhilfe.hpp"
#include "start/routen.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"
#include "testhilfe.hpp"

namespace uebunghilfe {

using json = nlohmann::json;

inline const std::string KI_PFAD = "/api/mw-ki.php";

class Uebungen : public kartenhilfe::Karten {
 protected:
  testhilfe::Ordner home;
  testhilfe::FakeDienst ki;
  testhilfe::Umgebung u_home{"HOME", home.pfad().string()};
  testhilfe::Umgebung u_bund{"MW_OHNE_SCHLUESSELBUND", "1"};
  testhilfe::Umgebung u_dienst{"MW_DIENST_URL", ki.url(KI_PFAD)};

  std::int64_t zahl(const std::string& s, const std::vector<store::Wert>& p = {}) {
    return sql(s, p)[0].begin()->get<std::int64_t>();
  }
  void fach(std::int64_t id, std::int64_t kind_id, const std::string& name) {
    Karten::fach(id, kind_id, name);
    sql("UPDATE faecher SET farbe='#3e63dd' WHERE id=?", {id});
  }
  // A page of the subject; answers its id.
  std::int64_t seite(std::int64_t kind_id, std::int64_t fach_id) {
    sql("INSERT INTO quellen(uid,kind_id,fach_id,status,erstellt,geaendert) "
        "VALUES(?,?,?,'freigegeben','2026-01-01T00:00:00','2026-01-01T00:00:00')",
        {store::uid(), kind_id, fach_id});
    return zahl("SELECT max(id) FROM quellen");
  }
  void einheit(std::int64_t quelle_id, const std::string& titel, const std::string& inhalt,
               std::int64_t sortierung = 0, bool freigegeben = true) {
    sql("INSERT INTO einheiten(quelle_id,art,titel,inhalt,freigegeben,sortierung) VALUES(?,'fakt',?,?,?,?)",
        {quelle_id, titel, inhalt, std::int64_t{freigegeben}, sortierung});
  }
  std::int64_t pruefung(std::int64_t kind_id, std::int64_t fach_id) {
    sql("INSERT INTO pruefungen(uid,kind_id,fach_id,datum,erstellt) VALUES(?,?,?,'2026-04-01','2026-01-01T00:00:00')",
        {store::uid(), kind_id, fach_id});
    return zahl("SELECT max(id) FROM pruefungen");
  }

  // The JSON of an answer that must have `status`.
  json erwarten(int status, const std::string& methode, const std::string& ziel, const json& koerper = nullptr) {
    http::Antwort a = los(methode, ziel, koerper.is_null() ? "" : koerper.dump());
    EXPECT_EQ(a.status, status) << methode << " " << ziel << " " << koerper.dump() << " → " << a.inhalt;
    return a.inhalt.empty() ? json() : json::parse(a.inhalt, nullptr, false);
  }
  json fehler(const std::string& text) { return {{"fehler", text}}; }

  // Queues the AI's next answer object.
  void ki_antwortet(const json& antwort, int verzoegerung_ms = 0) {
    testhilfe::FakeDienst::Antwort a{200, testhilfe::FakeDienst::erfolg(KI_PFAD, antwort.dump())};
    a.verzoegerung_ms = verzoegerung_ms;
    ki.naechste(KI_PFAD, a);
  }
  // The requests the AI service received.
  std::vector<testhilfe::FakeDienst::Aufzeichnung> ki_anfragen() { return ki.anfragen(); }
  // The user message of the n-th AI request (a JSON text), parsed.
  json ki_inhalt(std::size_t n) {
    const json nachricht = ki_anfragen().at(n).daten["anfrage"]["messages"][0]["content"];
    return nachricht.is_string() ? json::parse(nachricht.get<std::string>()) : json();
  }
};

}  // namespace uebunghilfe
