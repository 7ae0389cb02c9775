/*
 * Checks, sets and removes a four-digit code whose salted hash sits in the settings entry "pin".
 * Both handlers first look whether a code is stored and only then enter the shared throttle,
 * handing it a callback that does the comparison. Setting a code needs the old one to pass first;
 * an empty new code then deletes the entry, a valid one is stored with a new salt. The throttle's
 * mutex guards its counters, while the callback and the wait run outside it.
 */
#include "familie/pin.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

#include "store/hilfen.hpp"
#include "store/store.hpp"
#include "basis/text.hpp"
#include "basis/jsontext.hpp"
#include "basis/pruefsumme.hpp"

namespace store {

namespace {

const char* const ALT_FALSCH = "Der bisherige Code stimmt nicht.";
const char* const ZU_VIELE_PRUEFUNGEN = "Gerade werden zu viele Codes geprüft. Bitte kurz warten.";

// Compares bytes without the locale: "0042" passes, while "123", "12a4" and digits outside ASCII
// do not.
bool vier_ziffern(const std::string& s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string neues_salz() { return zufall_hex(8); }

}  // namespace

std::string pin_hash(const std::string& salz, const std::string& code) {
  return pruefsumme::sha256_hex(salz + ":" + code);
}

// Splits at the first "$", hashes the code with the part before it and compares the result with
// the part after it. CRYPTO_memcmp reads equally many bytes from both sides, so the lengths must
// agree first.
bool pin_passt(const std::string& gespeichert, const std::string& code) {
  auto dollar = gespeichert.find('$');
  if (dollar == std::string::npos) return false;
  std::string soll = gespeichert.substr(dollar + 1);
  std::string ist = pin_hash(gespeichert.substr(0, dollar), code);
  if (soll.size() != ist.size()) return false;
  return CRYPTO_memcmp(soll.data(), ist.data(), ist.size()) == 0;
}

Drossel::Drossel(ms grund, ms hoechstens, std::uint64_t max_wartend)
    : grund_(grund), hoechstens_(hoechstens), max_wartend_(max_wartend) {}

// Each caller draws a number and waits until dran_ reaches it. With the default limit of 8, a
// caller who finds 8 places held still gets in as the ninth; one who finds 9 is refused.
std::optional<bool> Drossel::pruefen(const std::function<std::optional<bool>()>& vergleich) {
  std::unique_lock l(m_);
  // the running check plus max_wartend_ waiting ones hold a place
  if (ausgegeben_ - dran_ > max_wartend_) throw Voll{};
  // Once drawn, a number must be given back through ++dran_ on every path, because later callers
  // wait for exactly their own.
  const std::uint64_t nummer = ausgegeben_++;
  cv_.wait(l, [&] { return dran_ == nummer; });
  const auto beginn = std::chrono::steady_clock::now();
  // The failure count is read only when the turn has come, so the check just before is included.
  // With the default times, no failure gives 400 ms, three give 1600 ms, and twelve would give
  // 5200 ms but are cut to 5000 ms.
  const auto dauer = std::min<ms>(
      grund_ * static_cast<std::int64_t>(1 + std::min<std::uint64_t>(fehlschlaege_, 1000)), hoechstens_);
  l.unlock();

  std::optional<bool> ergebnis;
  // Kept until the end, so that the wait and the hand-over of the turn also happen when the
  // callback throws.
  std::exception_ptr fehler;
  try {
    ergebnis = vergleich();
  } catch (...) {
    fehler = std::current_exception();
  }
  // the wait holds the turn but no database lock
  std::this_thread::sleep_until(beginn + dauer);

  l.lock();
  // An exception or an empty result leaves the count as it was.
  if (!fehler && ergebnis) fehlschlaege_ = *ergebnis ? 0 : fehlschlaege_ + 1;
  ++dran_;
  l.unlock();
  // All waiters share one condition variable; waking a single one could pick a number whose turn
  // has not come and leave the right one asleep.
  cv_.notify_all();
  if (fehler) std::rethrow_exception(fehler);
  return ergebnis;
}

// A check already in its turn keeps the duration it worked out.
void Drossel::einstellen(ms grund, ms hoechstens) {
  std::lock_guard l(m_);
  grund_ = grund;
  hoechstens_ = hoechstens;
  fehlschlaege_ = 0;
}

std::uint64_t Drossel::belegt() const {
  std::lock_guard l(m_);
  return ausgegeben_ - dran_;
}

std::uint64_t Drossel::fehlschlaege() const {
  std::lock_guard l(m_);
  return fehlschlaege_;
}

Drossel& pin_drossel() {
  static Drossel d;
  return d;
}

}  // namespace store

namespace {

std::optional<std::string> gespeicherte_pin(const Zustand& z) {
  return mit(z, [](db::Verbindung& v) { return store::einstellung(v, "pin"); });
}

http::Antwort zu_viele_pruefungen() {
  return http::json_antwort({{"fehler", store::ZU_VIELE_PRUEFUNGEN}}, 429);
}

}  // namespace

bool pin_eingabe_passt(const nlohmann::json& k) {
  return jsontext::text_feld(k, "pin").has_value();
}

bool pin_aendern_passt(const nlohmann::json& k) {
  return pin_eingabe_passt(k) && jsontext::text_oder_null(k, "alt");
}

http::Antwort pin_pruefen(const Zustand& z, const http::Anfrage& a) {
  std::string code = text::trim(jsontext::text_feld(a.daten, "pin").value_or(""));
  // Without a stored code there is nothing to guess: no wait and no place in
  // the queue, so a burst of checks cannot be refused as a mismatch.
  if (!gespeicherte_pin(z)) return http::json_antwort({{"ok", true}});
  std::optional<bool> ergebnis;
  try {
    ergebnis = store::pin_drossel().pruefen([&]() -> std::optional<bool> {
      // Read again within the turn, since the code may have been changed or removed while this
      // check was queued.
      auto gespeichert = gespeicherte_pin(z);
      if (!gespeichert) return std::nullopt;
      return store::pin_passt(*gespeichert, code);
    });
  } catch (const store::Drossel::Voll&) {
    return zu_viele_pruefungen();
  }
  // An empty result means the code vanished during the wait, which is answered like having none.
  return http::json_antwort({{"ok", ergebnis.value_or(true)}});
}

http::Antwort pin_setzen(const Zustand& z, const http::Anfrage& a) {
  if (gespeicherte_pin(z)) {
    auto alt = jsontext::text_feld(a.daten, "alt");
    if (!alt) throw store::Fehler::ungueltig(store::ALT_FALSCH);
    const std::string& alt_code = *alt;  // compared as sent
    std::optional<bool> ergebnis;
    try {
      ergebnis = store::pin_drossel().pruefen([&]() -> std::optional<bool> {
        auto gespeichert = gespeicherte_pin(z);
        if (!gespeichert) return std::nullopt;  // removed meanwhile: nothing left to match
        return store::pin_passt(*gespeichert, alt_code);
      });
    } catch (const store::Drossel::Voll&) {
      return zu_viele_pruefungen();
    }
    // An empty result does not equal false, so the change goes on when the old code was removed
    // meanwhile.
    if (ergebnis == false) throw store::Fehler::ungueltig(store::ALT_FALSCH);
  }
  // Trimmed as in pin_pruefen, so both see the same four digits; blanks alone count as empty and
  // remove the code.
  std::string neu = text::trim(jsontext::text_feld(a.daten, "pin").value_or(""));
  if (neu.empty()) {
    mit(z,
        [](db::Verbindung& v) { store::ausfuehren(v, "DELETE FROM einstellungen WHERE schluessel='pin'"); });
    return http::json_antwort({{"pin", false}});
  }
  if (!store::vier_ziffern(neu)) throw store::Fehler::ungueltig("Der Code hat genau 4 Ziffern.");
  std::string salz = store::neues_salz();
  std::string wert = salz + "$" + store::pin_hash(salz, neu);
  mit(z, [&](db::Verbindung& v) { store::einstellung_setzen(v, "pin", wert); });
  return http::json_antwort({{"pin", true}});
}
