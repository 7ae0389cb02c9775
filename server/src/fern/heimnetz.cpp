#include "fern/heimnetz.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "basis/jsontext.hpp"
#include "basis/protokoll.hpp"
#include "fern/ankuendigung.hpp"
#include "fern/koppeln.hpp"
#include "http/ports.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"

namespace fern {

namespace {

// Serialises whole start and stop sequences (pause and binding included);
// the Fern mutex is taken only for the short recording steps inside.
std::mutex SCHALTER;

void stoppen_innen(const Zustand& z) {
  std::lock_guard l(z.fern->m);
  Fern& f = z.fern->wert;
  if (auto svr = std::move(f.aufgabe)) svr->stop();
  f.aufgabe.reset();
  if (f.ankuendiger) ankuendigung_beenden(*f.ankuendiger);
  f.ankuendiger.reset();
  f.code.reset();
  f.port.reset();
}

}  // namespace

http::Einstellungen heim_einstellungen() {
  http::Einstellungen e;
  e.kopf_frist = std::chrono::seconds(5);
  e.leerlauf = std::chrono::seconds(5);
  e.verbindungen = 1024;
  // A page opens a handful of connections; a paired device may hold more.
  e.je_adresse = 16;
  e.je_adresse_vertraut = 256;
  e.schleifen = 1;
  e.arbeiter = 16;
  e.lange_arbeiter = 16;
  return e;
}

void stoppen(const Zustand& z) {
  std::lock_guard s(SCHALTER);
  stoppen_innen(z);
}

namespace {

// The start sequence; the caller holds SCHALTER.
void starten_innen(const Zustand& z, const Tabelle& tabelle) {
  stoppen_innen(z);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto svr = http_server(tabelle(z), false, heim_einstellungen());
  const unsigned erster = port();
  int gebunden = -1;
  for (unsigned p = erster; p <= std::min(erster + 19, 65535u) && gebunden < 0; ++p) {
    for (int versuch = 0; versuch < (p == erster ? 3 : 1); ++versuch) {
      if (p == 0) {
        // The system chooses; the port it chose is what is recorded and announced.
        gebunden = svr->bind_to_any_port("0.0.0.0");
      } else if (svr->bind_to_port("0.0.0.0", static_cast<int>(p))) {
        gebunden = static_cast<int>(p);
      }
      if (gebunden >= 0) break;
      protokoll::info("Port " + std::to_string(p) + " nicht frei (" + std::strerror(errno) + ")");
      if (p == erster && versuch < 2) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  }
  if (gebunden < 0) {
    std::lock_guard l(z.fern->m);
    z.fern->wert.fehler = TEXT_KEIN_PORT;
    return;
  }
  protokoll::info("iPad-Zugang im Heimnetz auf Port " + std::to_string(gebunden));
  // The thread owns the server until it has stopped serving; stopping only
  // closes the door, so no caller waits for requests in flight.
  std::thread([svr] { svr->listen_after_bind(); }).detach();
  for (int i = 0; i < 2000 && !svr->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::lock_guard l(z.fern->m);
  Fern& f = z.fern->wert;
  f.aufgabe = svr;
  f.port = static_cast<std::uint16_t>(gebunden);
  f.fehler.reset();
  f.ankuendiger = ankuendigen(static_cast<std::uint16_t>(gebunden));
}

}  // namespace

void starten(const Zustand& z, const Tabelle& tabelle) {
  std::lock_guard s(SCHALTER);
  starten_innen(z, tabelle);
}

void ankuendigung_erneuern(const Zustand& z) {
  std::lock_guard s(SCHALTER);
  std::lock_guard l(z.fern->m);
  Fern& f = z.fern->wert;
  if (!f.aufgabe || !f.port) return;
  // Still our child and running: nothing to do. Collected elsewhere (the
  // restart ends and collects every child) or ended now: its process group
  // is gone and may be handed out again, so it is never signalled.
  if (f.ankuendiger && ::waitpid(*f.ankuendiger, nullptr, WNOHANG) == 0) return;
  f.ankuendiger = ankuendigen(*f.port);
}

bool an_passt(const nlohmann::json& j) { return jsontext::wahr_feld(j, "an").has_value(); }

http::Antwort schalten(const Zustand& z, const http::Anfrage& a, const Tabelle& tabelle) {
  bool an = a.daten["an"].get<bool>();
  mit(z, [&](db::Verbindung& v) { store::einstellung_setzen(v, "fern_an", an ? "1" : "0"); });
  if (an)
    starten(z, tabelle);
  else
    stoppen(z);
  return http::json_antwort(uebersicht_json(z));
}

void beim_start(const Zustand& z, const Tabelle& tabelle) {
  // The switch may be thrown while this task is still on its way (a window
  // that opens fast, a slow machine). Read under the switch's own lock, the
  // setting is the one the last switch left; a listener that switch started
  // is left alone rather than stopped under the answer it is giving.
  std::lock_guard s(SCHALTER);
  std::optional<std::string> wert;
  try {
    wert = mit(z, [](db::Verbindung& v) { return store::einstellung(v, "fern_an"); });
  } catch (const store::Fehler&) {
    return;
  }
  if (wert != std::optional<std::string>("1")) return;
  {
    std::lock_guard l(z.fern->m);
    if (z.fern->wert.aufgabe) return;
  }
  starten_innen(z, tabelle);
}

}  // namespace fern
