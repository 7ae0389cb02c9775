#include "start/server.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/claude.hpp"
#include "agent/einstellungen.hpp"
#include "basis/aufgabe.hpp"
#include "basis/protokoll.hpp"
#include "fern/heimnetz.hpp"
#include "http/ports.hpp"
#include "http/transport.hpp"
#include "mcp/bruecke.hpp"
#include "mcp/mcp.hpp"
#include "quellen/aufnahme.hpp"
#include "quellen/verarbeitung.hpp"
#include "start/routen.hpp"
#include "store/sichern.hpp"
#include "vorfuehrung/vorfuehrung.hpp"
#include "update/update.hpp"

namespace {
constexpr std::uint16_t STANDARD_PORT = 8794;

// The state of the server this process runs, for its end.
struct Laufend {
  std::mutex m;
  std::optional<Zustand> zustand;
  bool abgeschlossen = false;
};
Laufend& laufend() {
  static Laufend l;
  return l;
}
}  // namespace

std::filesystem::path daten_ordner(const std::filesystem::path& datenbank) {
  if (!datenbank.has_relative_path()) return ".";  // empty or a root
  return datenbank.parent_path();
}

RouterMit router_mit(std::unique_ptr<db::Verbindung> v, std::filesystem::path daten,
                     std::optional<std::filesystem::path> ui, std::string version,
                     std::shared_ptr<Aktualisierer> aktualisierer, std::shared_ptr<const Konfiguration> konfig) {
  const std::filesystem::path pfad = v->getFilename();
  Zustand z = zustand_bauen(std::move(v), std::move(daten), std::move(ui), std::move(version),
                            std::move(aktualisierer), std::move(konfig));
  // Which folders and files beside the database are its own.
  if (!pfad.empty()) {
    std::error_code f;
    const auto standard = std::filesystem::weakly_canonical(db::standard_pfad(*z.konfig), f);
    const bool ist_standard = !f && standard == pfad;
    mit(z, [&](db::Verbindung& verbindung) {
      z.ablage = std::make_shared<const Ablage>(ablage_bestimmen(verbindung, z.daten, pfad, ist_standard));
    });
  }
  // A demo that ran when the program ended left its pages behind, and an
  // intake cut off then its temporary or unclaimed page files.
  vorfuehrung::aufraeumen(*z.ablage);
  reste_entfernen(z);
  auto tabelle = std::make_shared<const http::Routen>(routen(z));

  // Pages left in processing when the program last ended.
  aufgabe_starten("Fortsetzen", [z] { fortsetzen(z); });

  // Agent start-up: once the port is known (or after 10 s), retire the old
  // shared agent key (and then give Claude its own key, once), and write the
  // connection file for the MCP bridge.
  aufgabe_starten("Agent-Start", [z] {
    for (int i = 0; i < 100 && !listening_port() && !z.beendet->load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (z.beendet->load()) return;
    if (agent::beim_start(z) && agent::claude_eingetragen(*z.konfig) && agent::befehl()) {
      try {
        agent::claude_zugang(z);
      } catch (const store::Fehler& f) {
        protokoll::warnung("Claude-Zugang: " + f.text());
      }
    }
    mcp::datei_schreiben(z.ablage->verbindung);
  });

  // A copy of the database file alone holds everything once the program
  // has been idle for a while.
  aufgabe_starten("Sichern", [z] { store::im_leerlauf_sichern(z); });

  // Remote access stays as it was switched.
  aufgabe_starten("Heimnetz", [z] { fern::beim_start(z, heim_routen); });

  if (z.aktualisierer) aufgabe_starten("Update-Schleife", [z] { update::update_schleife(z, update::echte_uhr(z)); });

  return RouterMit{tabelle, z.db, z};
}

std::optional<std::string> starten(Start s) {
  // the environment's settings, read once for the life of the server
  auto konfig = s.konfig ? s.konfig : konfiguration_einlesen();
  protokoll::einrichten(*konfig);
  std::unique_ptr<db::Verbindung> v;
  try {
    v = db::oeffnen(s.datenbank);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  auto daten = daten_ordner(s.datenbank);
  std::string version = s.version.value_or(STANDARD_VERSION);
  RouterMit rm = router_mit(std::move(v), daten, s.ui, version, s.aktualisierer, konfig);
  {
    std::lock_guard l(laufend().m);
    laufend().zustand = rm.zustand;
  }

  auto svr = http_server(rm.routen, true);
  auto fehlschlag = [&](std::string text) {
    rm.zustand.beendet->store(true);
    return std::optional<std::string>(std::move(text));
  };
  int port = -1;
  if (s.port != 0) {
    if (svr->bind_to_port(s.ip, s.port)) port = s.port;
    else return fehlschlag("Port " + std::to_string(s.port) + " auf " + s.ip + " lässt sich nicht binden");
  } else {
    port = svr->bind_to_port(s.ip, STANDARD_PORT) ? STANDARD_PORT : svr->bind_to_any_port(s.ip);
    if (port <= 0) return fehlschlag("Kein freier Port auf " + s.ip);
  }
  listening_port_setzen(static_cast<std::uint16_t>(port));
  std::string host = s.ip.find(':') != std::string::npos ? "[" + s.ip + "]" : s.ip;
  protokoll::info("Merkwerk " + version + " auf http://" + host + ":" + std::to_string(port) +
                  "/ (Datenbank " + s.datenbank.string() + ")");
  if (!svr->listen_after_bind()) return fehlschlag("Der Server hat aufgehört zu lauschen");
  return std::nullopt;
}

void datenbank_abschliessen() {
  std::optional<Zustand> z;
  {
    std::lock_guard l(laufend().m);
    if (laufend().abgeschlossen || !laufend().zustand) return;
    laufend().abgeschlossen = true;
    z = laufend().zustand;
  }
  store::abschliessen(*z);
}

void datenbank_freigeben() {
  std::optional<Zustand> z;
  {
    std::lock_guard l(laufend().m);
    if (!laufend().abgeschlossen) return;
    laufend().abgeschlossen = false;
    z = laufend().zustand;
  }
  store::freigeben(*z);
}

std::shared_ptr<const Konfiguration> konfiguration_einlesen() {
  return std::make_shared<const Konfiguration>(konfiguration_lesen());
}
std::filesystem::path datenbank_pfad(const Konfiguration& k) { return k.datenbank.value_or(db::standard_pfad(k)); }
std::optional<std::filesystem::path> ui_pfad(const Konfiguration& k) { return k.ui; }
bool anzeige_da(const Konfiguration& k) { return k.anzeige; }

int mcp_bruecke(const std::filesystem::path& datenbank, const Konfiguration& k) {
  mcp::bruecke(datenbank, k);
  return 0;
}
