#pragma once
// The server side of updates: the in-memory update status, the four update
// routes and the background loop that asks the shell's updater at most once
// a day. The server never installs on its own; only the install route
// starts an installation.
#include <chrono>
#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "store/zustand.hpp"

namespace update {

// {automatisch, moeglich, version, zustand: {fehler, geprueft, laeuft, notizen, verfuegbar}}
nlohmann::json update_json(const Zustand& z, bool automatisch);

// Whether automatic checks are on: only a stored "0" means off; a failed
// read counts as on.
bool auto_an(const Zustand& z);

// One check through the updater, recorded in the status. Without an updater
// the message "Updates gibt es nur in der App." and the status untouched.
Aktualisierer::Pruefung pruefen(const Zustand& z);

http::Antwort update_status(const Zustand& z, const http::Anfrage& a);
http::Antwort update_pruefen(const Zustand& z, const http::Anfrage& a);
http::Antwort update_installieren(const Zustand& z, const http::Anfrage& a);
http::Antwort update_automatisch(const Zustand& z, const http::Anfrage& a);
bool automatisch_passt(const nlohmann::json& j);

// What the loop needs of the world, replaceable in tests.
struct Uhr {
  std::function<std::int64_t()> unix_sekunden;
  // Sleeps; false when the loop should end (the server stopped).
  std::function<bool(std::chrono::seconds)> schlafen;
};
Uhr echte_uhr(const Zustand& z);

// The background loop: 20 s after start, then every hour, a check when
// automatic checks are on and the last one lies more than 86,399 s back.
void update_schleife(Zustand z, Uhr uhr);

}  // namespace update
