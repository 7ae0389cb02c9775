#pragma once
// Shared fixtures for the server tests: a private temporary folder, a state
// around a fresh database in it, and requests for the in-process router.
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "store/db.hpp"
#include "http/http.hpp"
#include "store/store.hpp"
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

// Holds the database on a thread of its own from construction until
// `freigeben` (or the end), as a long piece of work would.
class Besetzt {
 public:
  explicit Besetzt(const Zustand& z) {
    faden_ = std::thread([this, z] {
      mit(z, [&](db::Verbindung&) {
        std::unique_lock l(m_);
        drin_ = true;
        cv_.notify_all();
        cv_.wait(l, [&] { return los_; });
      });
    });
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return drin_; });
  }
  ~Besetzt() { freigeben(); }
  void freigeben() {
    {
      std::lock_guard l(m_);
      los_ = true;
    }
    cv_.notify_all();
    if (faden_.joinable()) faden_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool drin_ = false, los_ = false;
  std::thread faden_;
};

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
