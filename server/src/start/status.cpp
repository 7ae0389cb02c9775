/*
 * Gathers the state of AI, updates, PIN, text recognition and demo into one JSON object, for GET
 * /api/status and for the answer after AI settings are saved.
 */
#include "start/status.hpp"

#include "store/hilfen.hpp"
#include "ki/ki.hpp"
#include "basis/plattform.hpp"
#include "basis/text.hpp"
#include "quellen/texterkennung.hpp"
#include "vorfuehrung/vorfuehrung.hpp"

nlohmann::json status(const Zustand& z, bool fern) {
  nlohmann::json ki = ki_status(z);
  // verfuegbar stays null, rather than missing, when no update is known.
  nlohmann::json update = {{"moeglich", z.aktualisierer != nullptr}, {"verfuegbar", nullptr}};
  {
    std::lock_guard l(z.update->m);
    if (z.update->wert.verfuegbar) update["verfuegbar"] = *z.update->wert.verfuegbar;
  }
  // Only whether a PIN is stored leaves the server, never its value.
  bool pin = mit(z, [](db::Verbindung& v) { return store::einstellung(v, "pin").has_value(); });
  bool vorfuehrung = vorfuehrung::aktiv(z);
  return {
      {"daten", text::lossy(z.daten.string())},
      {"fern", fern},
      {"ki", std::move(ki)},
      {"ki_dienst", true},
      {"ocr", ocr_programm().has_value()},
      {"pin", pin},
      {"plattform", plattform()},
      {"update", std::move(update)},
      {"version", z.version},
      {"vorfuehrung", vorfuehrung},
  };
}

http::Antwort status_route(const Zustand& z, const http::Anfrage& a) {
  return http::json_antwort(status(z, a.fern_geraet));
}
