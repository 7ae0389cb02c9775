#pragma once
// The settings PIN: a four-digit code that keeps a child out of the settings
// screen of the page. It is a screen lock, not protection of data: the
// server keeps no unlocked state and the settings routes do not ask for it.
// Stored as "salt$hash" (16 hex digits, "$", SHA-256 of "salt:code" in hex).
//
// Every check of a code against the stored one passes one process-wide
// throttle: one check at a time in arrival order, each answered no sooner
// than 400 ms (+400 ms per failure in a row, at most 5 s) after its turn
// began, at most 8 waiting; beyond that a check is refused at once with
// 429 and a request to wait: never as a mismatch, which would call a right
// code wrong. The database lock is never held while waiting.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http/http.hpp"
#include "store/zustand.hpp"

namespace store {

// Lower-case hex SHA-256 of salz + ":" + code.
std::string pin_hash(const std::string& salz, const std::string& code);
// Whether a stored "salt$hash" matches the code (constant-time comparison);
// false for a value without "$".
bool pin_passt(const std::string& gespeichert, const std::string& code);

class Drossel {
 public:
  using ms = std::chrono::milliseconds;
  explicit Drossel(ms grund = ms(400), ms hoechstens = ms(5000), std::uint64_t max_wartend = 8);

  // Thrown by `pruefen` when too many checks wait; nothing was compared.
  struct Voll {};

  // Runs `vergleich` in turn and answers its result: true/false for a match
  // or mismatch, nothing when it compared nothing (no code stored). Throws
  // Voll without running it when too many checks wait.
  std::optional<bool> pruefen(const std::function<std::optional<bool>()>& vergleich);

  // Tests: other timing, and the failure count back to 0.
  void einstellen(ms grund, ms hoechstens);
  // Checks holding a place: the running one and those waiting.
  std::uint64_t belegt() const;
  // Failed checks in a row.
  std::uint64_t fehlschlaege() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t ausgegeben_ = 0;  // tickets handed out
  std::uint64_t dran_ = 0;        // the ticket whose turn it is
  std::uint64_t fehlschlaege_ = 0;
  ms grund_, hoechstens_;
  std::uint64_t max_wartend_;
};

// The one throttle of the process.
Drossel& pin_drossel();

}  // namespace store

// Body records: {"pin": text} and {"pin": text, "alt"?: text|null}.
bool pin_eingabe_passt(const nlohmann::json& koerper);
bool pin_aendern_passt(const nlohmann::json& koerper);

// POST /api/pin/pruefen → {"ok": bool}; true at once, outside the throttle,
// when no code is set.
http::Antwort pin_pruefen(const Zustand& z, const http::Anfrage& a);
// PUT /api/einstellungen/pin → {"pin": bool}: set, change or (empty) remove.
http::Antwort pin_setzen(const Zustand& z, const http::Anfrage& a);
