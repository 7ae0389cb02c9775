#pragma once
// The demo mode: a fresh in-memory database takes the place of the live
// connection (with a copy of the settings, paired devices and agent
// accesses, and optionally the sample content), while the real connection
// waits in Zustand::geparkt. Switching off puts it back and drops the demo
// database with everything entered into it.
//
// A request that began while a demo ran stays with that demo: once it is
// switched off, its database work is refused (see Zustand::sitzung), so
// nothing of a demo can reach the real file.
#include <filesystem>
#include <string>

#include "http/http.hpp"
#include "store/db.hpp"
#include "store/store.hpp"
#include "store/zustand.hpp"

namespace vorfuehrung {

inline constexpr const char* BESCHAEFTIGT =
    "Gerade wird noch eine Seite aufbereitet. Bitte kurz warten und dann nochmal.";
inline constexpr const char* NICHT_UMGESCHALTET =
    "Die Vorführung ließ sich nicht umschalten. Bitte nochmal versuchen.";
inline constexpr const char* BEISPIEL_FEHLT = "Der Beispielstoff ließ sich nicht anlegen.";

// Whether a demo runs. Locks the parked slot: never under the database lock.
bool aktiv(const Zustand& z);

// Removes the demo page folder with everything in it when the program made
// it for this database (its marker); failures are ignored.
void aufraeumen(const Ablage& a);

// Whether pages of this database are being recognised or structured.
bool in_arbeit(db::Verbindung& v);

// Copies settings, paired devices and agent accesses, ids unchanged.
void uebernehmen(db::Verbindung& echt, db::Verbindung& demo);

// Logs "Vorführung: " + the error and answers NICHT_UMGESCHALTET.
store::Fehler speicherfehler(const std::string& fehler);

// The sample child "Lena" with exams, released pages and units, and cards,
// dated from today. Runs on the demo connection with both locks held.
void beispielstoff(db::Verbindung& v);

// POST /api/einstellungen/vorfuehrung (body {"beispiel": true} for samples)
http::Antwort starten(const Zustand& z, const http::Anfrage& a);
// DELETE /api/einstellungen/vorfuehrung
http::Antwort beenden(const Zustand& z, const http::Anfrage& a);

}  // namespace vorfuehrung
