#pragma once
// Shared fixtures for the server tests: a private temporary folder, a state
// around a fresh database in it, and requests for the in-process router.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "store/db.hpp"
#include "http/http.hpp"
#include "store/zustand.hpp"

namespace testhilfe {

using json = nlohmann::json;

class Ordner {
 public:
  Ordner() {
    std::string muster = (std::filesystem::temp_directory_path() / "mw-test-XXXXXX").string();
    pfad_ = ::mkdtemp(muster.data());
  }
  ~Ordner() {
    std::error_code f;
    std::filesystem::remove_all(pfad_, f);
  }
  const std::filesystem::path& pfad() const { return pfad_; }

 private:
  std::filesystem::path pfad_;
};

// A state around a new database file in `ordner` (which is its data folder).
inline Zustand zustand(const Ordner& ordner) {
  return zustand_bauen(db::oeffnen(ordner.pfad() / "merkwerk.db"), ordner.pfad(), std::nullopt,
                       STANDARD_VERSION, nullptr);
}

// A loopback request; `ziel` may carry a query string.
inline http::Anfrage anfrage(const std::string& methode, const std::string& ziel,
                             const std::string& koerper = "",
                             const std::string& content_type = "application/json") {
  http::Anfrage a;
  a.methode = methode;
  http::ziel_setzen(a, ziel);
  a.kopf.emplace("Host", "127.0.0.1:8794");
  if (!content_type.empty()) a.kopf.emplace("Content-Type", content_type);
  a.koerper = koerper;
  return a;
}

inline json daten(const http::Antwort& a) { return json::parse(a.inhalt); }

}  // namespace testhilfe
