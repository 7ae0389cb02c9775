/*
 * Pairs devices by a short-lived code and manages their rows. A new code goes into the state
 * guarded by the Fern mutex; a matching entry uses it up, stores the hash of a new token and hands
 * the token itself out as a cookie. Wrong entries count twice: against the code, which is dropped
 * after five, and against the peer address, which must wait after ten. The overview joins database
 * rows with that shared state.
 */
#include "fern/koppeln.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "basis/jsontext.hpp"
#include "basis/text.hpp"
#include "fern/fern.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"

extern const unsigned char mw_fern_koppeln[];
extern const std::size_t mw_fern_koppeln_groesse;

namespace store {

std::int64_t geraet_anlegen(db::Verbindung& v, const std::string& name, const std::string& token_hash) {
  ausfuehren(v, "INSERT INTO geraete(name,token_hash,erstellt) VALUES(?,?,?)", {name, token_hash, jetzt()});
  return geaendert(v);
}

// One statement records the visit and answers the question: an unknown hash matches no row, so no
// change is counted.
bool geraet_pruefen(db::Verbindung& v, const std::string& token_hash) {
  ausfuehren(v, "UPDATE geraete SET zuletzt=? WHERE token_hash=?", {jetzt(), token_hash});
  return geaendert(v) > 0;
}

}  // namespace store

namespace fern {

namespace {

using Uhr = std::chrono::steady_clock;
std::atomic<long long> VERSATZ_S{0};

// Seconds a code has been valid at `jetzt`, or nothing when there is none or
// it has expired. A reading before its creation counts as zero.
std::optional<double> alter(const Fern& f, Uhr::time_point jetzt) {
  // A returned value also tells the caller that `f.code` is set and may be read while the mutex is
  // held.
  if (!f.code) return std::nullopt;
  double s = std::chrono::duration<double>(jetzt - f.code->second).count();
  if (s < 0) s = 0;
  if (s >= CODE_GUELTIG_SEK) return std::nullopt;
  return s;
}

// Lets a code be typed with separators: "123 456" becomes "123456".
std::string nur_ziffern(const std::string& s) {
  std::string aus;
  for (char c : s)
    if (c >= '0' && c <= '9') aus += c;
  return aus;
}

// Equal texts, compared in time that does not depend on where they differ.
bool gleich(const std::string& a, const std::string& b) {
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Drops the wrong entries of `wer` older than a code's validity. While the
// address has used up its share: the seconds until enough of them have aged
// out for it to try again.
std::optional<double> gesperrt(Fern& f, const std::string& wer, Uhr::time_point jetzt) {
  auto it = f.fehler_je_geraet.find(wer);
  if (it == f.fehler_je_geraet.end()) return std::nullopt;
  auto& zeiten = it->second;
  std::erase_if(zeiten, [&](Uhr::time_point t) { return jetzt - t >= std::chrono::seconds(CODE_GUELTIG_SEK); });
  // `zeiten` refers into the map entry, so it must not be used once the entry is erased.
  if (zeiten.empty()) {
    f.fehler_je_geraet.erase(it);
    return std::nullopt;
  }
  if (zeiten.size() < FEHLER_JE_GERAET) return std::nullopt;
  // The entries are in the order they came; the address may try again once
  // the one that filled its share has aged out.
  const Uhr::time_point entscheidend = zeiten[zeiten.size() - FEHLER_JE_GERAET];
  // With ten entries the index is 10 - 10 = 0, the oldest: if it is 840 s old, 60 s remain. Older
  // entries were erased above, so the result stays positive.
  return CODE_GUELTIG_SEK - std::chrono::duration<double>(jetzt - entscheidend).count();
}

std::string sperre_text(double sekunden) {
  // Rounded up so that nobody is sent back too early: 61 s gives 2 minutes.
  const long minuten = std::max(1L, static_cast<long>(std::ceil(sekunden / 60)));
  return TEXT_GESPERRT_VOR + std::to_string(minuten) + TEXT_GESPERRT_NACH;
}

http::Antwort ueberblick(const Zustand& z) {
  return http::sicher([&] { return http::json_antwort(uebersicht_json(z)); });
}

}  // namespace

Uhr::time_point uhr() { return Uhr::now() + std::chrono::seconds(VERSATZ_S.load()); }
void uhr_vorstellen(std::chrono::seconds um) { VERSATZ_S += um.count(); }

nlohmann::json uebersicht_json(const Zustand& z) {
  auto [an, geraete] = mit(z, [](db::Verbindung& v) {
    bool an = store::einstellung(v, "fern_an") == std::optional<std::string>("1");
    return std::make_pair(an, store::zeilen(v, "SELECT id,name,erstellt,zuletzt FROM geraete ORDER BY id"));
  });
  nlohmann::json o;
  {
    std::lock_guard l(z.fern->m);
    const Fern& f = z.fern->wert;
    auto s = alter(f, uhr());
    o["code"] = s ? nlohmann::json(f.code->first) : nlohmann::json(nullptr);
    o["gueltig_sek"] = s ? nlohmann::json(static_cast<std::int64_t>(CODE_GUELTIG_SEK - *s)) : nlohmann::json(nullptr);
    o["laeuft"] = f.aufgabe != nullptr;
    o["fehler"] = f.fehler ? nlohmann::json(*f.fehler) : nlohmann::json(nullptr);
  }
  o["an"] = an;
  o["geraete"] = std::move(geraete);
  // aktiver_port takes the Fern mutex itself, so it is called after the block above has released
  // it.
  o["port"] = aktiver_port(z);
  o["adressen"] = adressen();
  return o;
}

bool koppeln_passt(const nlohmann::json& j) {
  return jsontext::text_feld(j, "code") && jsontext::text_oder_null(j, "name");
}

http::Antwort koppeln_seite(const Zustand&, const http::Anfrage&) {
  http::Antwort a;
  a.typ = "text/html; charset=utf-8";
  a.inhalt.assign(reinterpret_cast<const char*>(mw_fern_koppeln), mw_fern_koppeln_groesse);
  a.kopf.emplace_back("Cache-Control", "no-store");
  return a;
}

http::Antwort koppeln(const Zustand& z, const http::Anfrage& a) {
  const std::string eingabe = nur_ziffern(a.daten["code"].get<std::string>());
  bool erfolg = false;
  std::optional<double> warten;
  {
    // Checking and using up the code share one lock, so two requests cannot both succeed with it.
    std::lock_guard l(z.fern->m);
    Fern& f = z.fern->wert;
    auto jetzt = uhr();
    warten = gesperrt(f, a.gegenueber, jetzt);
    // Entries made while no code is valid are not counted against the address.
    if (!warten && alter(f, jetzt)) {
      if (gleich(f.code->first, eingabe)) {
        f.code.reset();
        erfolg = true;
      } else {
        f.fehler_je_geraet[a.gegenueber].push_back(jetzt);
        if (++f.fehlversuche >= FEHLVERSUCHE_HOECHSTENS) f.code.reset();
      }
    }
  }
  if (warten) return http::json_antwort({{"fehler", sperre_text(*warten)}}, 400);
  if (!erfolg) return http::json_antwort({{"fehler", TEXT_CODE}}, 400);

  const std::string token = store::zufall_hex(32);
  std::string name;
  if (auto gewaehlt = jsontext::text_feld(a.daten, "name")) name = text::anfang(text::trim(*gewaehlt), 40);
  if (name.empty()) name = "iPad";
  return http::sicher([&] {
    mit(z, [&](db::Verbindung& v) { store::geraet_anlegen(v, name, hash(token)); });
    auto antwort = http::json_antwort({{"ok", true}});
    // Max-Age is 3650 days of 86400 s; HttpOnly keeps the token out of reach of page scripts.
    antwort.kopf.emplace_back("Set-Cookie",
                              "mw_geraet=" + token + "; Path=/; Max-Age=315360000; HttpOnly; SameSite=Lax");
    return antwort;
  });
}

http::Antwort uebersicht(const Zustand& z, const http::Anfrage&) { return ueberblick(z); }

http::Antwort neuer_code(const Zustand& z, const http::Anfrage&) {
  std::uint32_t zahl = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&zahl), sizeof zahl) != 1)
    throw std::runtime_error("Zufallsquelle nicht verfügbar");
  char text[8];
  // The remainder is padded to six digits: 3000042 gives "000042", which fits the buffer with its
  // terminator.
  std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(zahl % 1000000u));
  {
    std::lock_guard l(z.fern->m);
    // Replaces any earlier code; the wrong entries per address stay, so a new code lifts no
    // waiting time.
    z.fern->wert.code = std::make_pair(std::string(text), uhr());
    z.fern->wert.fehlversuche = 0;
  }
  return ueberblick(z);
}

http::Antwort geraet_entfernen(const Zustand& z, const http::Anfrage& a) {
  return http::sicher([&] {
    // Once the row is gone, geraet_pruefen no longer matches the device's token; an unknown id
    // deletes nothing.
    mit(z, [&](db::Verbindung& v) { store::ausfuehren(v, "DELETE FROM geraete WHERE id=?", {a.id}); });
    return http::json_antwort(uebersicht_json(z));
  });
}

}  // namespace fern
