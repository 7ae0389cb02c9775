/*
 * Answers the update routes and runs the periodic check, both working on one shared status record
 * behind its mutex. A check asks the updater first and then writes the outcome into the record; an
 * installation marks the record as running, goes on in a task of its own and clears the mark when
 * a message comes back. The routes answer with a snapshot of that record, so a client follows an
 * installation by asking again. The on/off setting and the time of the last background check are
 * kept through the store instead.
 */
#include "update/update.hpp"

#include <thread>

#include "basis/aufgabe.hpp"
#include "basis/jsontext.hpp"
#include "basis/protokoll.hpp"
#include "basis/zahl.hpp"
#include "fern/heimnetz.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"

namespace update {

namespace {

const char* const NUR_IN_DER_APP = "Updates gibt es nur in der App.";

nlohmann::json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

}  // namespace

// The lock covers only the copy; the JSON is built from it afterwards. The flag comes from the
// caller, so no database read happens under this lock.
nlohmann::json update_json(const Zustand& z, bool automatisch) {
  UpdateZustand kopie;
  {
    std::lock_guard l(z.update->m);
    kopie = z.update->wert;
  }
  return {
      {"automatisch", automatisch},
      {"moeglich", z.aktualisierer != nullptr},
      {"version", z.version},
      {"zustand",
       {{"fehler", optional_text(kopie.fehler)},
        {"geprueft", optional_text(kopie.geprueft)},
        {"laeuft", kopie.laeuft},
        {"notizen", optional_text(kopie.notizen)},
        {"verfuegbar", optional_text(kopie.verfuegbar)}}},
  };
}

bool auto_an(const Zustand& z) {
  try {
    auto wert = mit(z, [](db::Verbindung& v) { return store::einstellung(v, "update_auto"); });
    return !(wert && *wert == "0");
  } catch (...) {
    return true;
  }
}

Aktualisierer::Pruefung pruefen(const Zustand& z) {
  if (!z.aktualisierer) return Aktualisierer::Meldung{NUR_IN_DER_APP};
  // No lock while the updater talks to the feed.
  Aktualisierer::Pruefung ergebnis = z.aktualisierer->pruefen();
  std::lock_guard l(z.update->m);
  auto& u = z.update->wert;
  u.geprueft = store::jetzt();
  if (std::holds_alternative<Aktualisierer::KeinUpdate>(ergebnis)) {
    u.verfuegbar.reset();
    u.notizen.reset();
    u.fehler.reset();
  } else if (auto* angebot = std::get_if<Aktualisierer::Angebot>(&ergebnis)) {
    u.verfuegbar = angebot->version;
    u.notizen = angebot->notizen;
    u.fehler.reset();
  } else {
    // A failed check leaves `verfuegbar` and `notizen` alone: a version found earlier stays on
    // offer beside the error text.
    u.fehler = std::get<Aktualisierer::Meldung>(ergebnis).text;
  }
  return ergebnis;
}

http::Antwort update_status(const Zustand& z, const http::Anfrage&) {
  return http::json_antwort(update_json(z, auto_an(z)));
}

http::Antwort update_pruefen(const Zustand& z, const http::Anfrage&) {
  // The result can be dropped because `pruefen` has already recorded it in the status that the
  // answer reads.
  if (z.aktualisierer) pruefen(z);
  return http::json_antwort(update_json(z, auto_an(z)));
}

http::Antwort update_installieren(const Zustand& z, const http::Anfrage&) {
  if (!z.aktualisierer) throw store::Fehler::ungueltig(NUR_IN_DER_APP);
  {
    // Test and mark happen under one lock, so of two requests arriving together only one starts an
    // installation.
    std::lock_guard l(z.update->m);
    if (z.update->wert.laeuft) throw store::Fehler::ungueltig("Das Update läuft bereits.");
    z.update->wert.laeuft = true;
    z.update->wert.fehler.reset();
  }
  // The lambda holds copies, since the reference `z` may no longer be valid when the task runs.
  aufgabe_starten("Update-Installation", [z, aktualisierer = z.aktualisierer, status = z.update] {
    // Starts out as a failure, so an exception from `installieren` ends in the message branch
    // below.
    Aktualisierer::Installation ergebnis = Aktualisierer::Meldung{"Die Suche nach Updates hat nicht geklappt. Bitte später nochmal."};
    try {
      ergebnis = aktualisierer->installieren();
    } catch (...) {
      // An escaping failure must not leave the status saying it still runs.
    }
    // Only a message clears `laeuft`. After `Fertig` it stays set, and further install requests
    // are refused for as long as this status lives.
    if (auto* m = std::get_if<Aktualisierer::Meldung>(&ergebnis)) {
      // A restart that failed has ended the home network's announcer with
      // every other child.
      fern::ankuendigung_erneuern(z);
      std::lock_guard l(status->m);
      status->wert.laeuft = false;
      status->wert.fehler = m->text;
    }
  });
  return http::json_antwort(update_json(z, auto_an(z)));
}

bool automatisch_passt(const nlohmann::json& j) {
  return jsontext::wahr_feld(j, "an").has_value();
}

http::Antwort update_automatisch(const Zustand& z, const http::Anfrage& a) {
  // Dereferenced without a test: the body must have passed `automatisch_passt` before.
  const bool an = *jsontext::wahr_feld(a.daten, "an");
  mit(z, [&](db::Verbindung& v) { store::einstellung_setzen(v, "update_auto", an ? "1" : "0"); });
  return http::json_antwort(update_json(z, an));
}

Uhr echte_uhr(const Zustand& z) {
  return Uhr{
      [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
      },
      [beendet = z.beendet](std::chrono::seconds dauer) {
        // Short steps, so a server that failed to start ends its loop.
        auto ende = std::chrono::steady_clock::now() + dauer;
        // The last step is cut to what is left: 2.4 s become sleeps of about 1, 1 and 0.4 s. The
        // steady clock keeps changes of the system time from stretching the wait.
        while (std::chrono::steady_clock::now() < ende) {
          if (beendet && beendet->load()) return false;
          std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
              std::chrono::seconds(1), ende - std::chrono::steady_clock::now()));
        }
        return !(beendet && beendet->load());
      }};
}

void update_schleife(Zustand z, Uhr uhr) {
  if (!uhr.schlafen(std::chrono::seconds(20))) return;
  while (true) {
    // Zero stands for "no check so far", also when the stored text is missing or unreadable, so a
    // check is then due at once. With a stored 1000, a check is not yet due at 87399 and is due at
    // 87400.
    std::int64_t letzte = 0;
    try {
      auto text = mit(z, [](db::Verbindung& v) { return store::einstellung(v, "update_letzte_pruefung"); });
      if (text)
        if (auto n = zahl::ganz_lesen(*text)) letzte = *n;
    } catch (...) {
    }
    const std::int64_t jetzt = uhr.unix_sekunden();
    // Subtracting in a wider type: a stored time far in the past or future
    // must not overflow.
    const bool faellig = static_cast<long double>(jetzt) - static_cast<long double>(letzte) > 86399.0L;
    if (auto_an(z) && faellig) {
      auto ergebnis = pruefen(z);
      if (auto* m = std::get_if<Aktualisierer::Meldung>(&ergebnis))
        protokoll::warnung("Update-Prüfung: " + m->text);
      // The time is stored after a failed check too, so that one is not repeated every hour. If
      // storing fails, the next hourly round checks again. A check through the route does not
      // touch this time.
      try {
        mit(z, [&](db::Verbindung& v) {
          // not work of the family: the idle save's clock goes on
          db::Nebenbei nebenbei(v);
          store::einstellung_setzen(v, "update_letzte_pruefung", std::to_string(jetzt));
        });
      } catch (...) {
      }
    }
    if (!uhr.schlafen(std::chrono::seconds(3600))) return;
  }
}

}  // namespace update
