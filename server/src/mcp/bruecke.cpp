#include "mcp/bruecke.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/claude.hpp"
#include "basis/datei.hpp"
#include "basis/jsontext.hpp"
#include "basis/konfiguration.hpp"
#include "basis/netz.hpp"
#include "basis/protokoll.hpp"
#include "basis/prozess.hpp"
#include "basis/text.hpp"
#include "basis/zahl.hpp"
#include "geheim/schluesselbund.hpp"
#include "store/ablage.hpp"

namespace mcp {

namespace {

using json = nlohmann::json;

constexpr const char* SCHLUESSEL_NAME = "mcp-claude";

std::filesystem::path daten_ordner(const std::filesystem::path& datenbank) {
  auto eltern = datenbank.parent_path();
  return eltern.empty() ? std::filesystem::path(".") : eltern;
}

json fehler_antwort(const json& id, int code, const std::string& text) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}};
}

void ausgeben(std::ostream& aus, const json& wert) {
  aus << jsontext::schreiben(wert) << '\n';
  aus.flush();
  aus.clear();  // a closed output fails silently; the input still decides the end
}

// The "url" of agent.json when the file reads and names an allowed address.
std::optional<std::string> adresse(const std::filesystem::path& datenbank) {
  auto inhalt = datei::lesen(verbindungsdatei(datenbank));
  if (!inhalt) return std::nullopt;
  auto wert = jsontext::lesen(*inhalt);
  auto url = wert ? jsontext::text_feld(*wert, "url") : std::nullopt;
  if (!url || !adresse_erlaubt(*url)) return std::nullopt;
  return url;
}

// What one message gives: a reply, or nothing to write.
struct Ausgang {
  std::optional<json> antwort;
  std::optional<std::string> fehler;
};

Ausgang weiterleiten(const std::filesystem::path& datenbank, const std::string& schluessel, const json& nachricht,
                     const Brueckenwerte& w, bool& start_versucht) {
  const std::string koerper = jsontext::schreiben(nachricht);
  for (int versuch = 0;;) {
    netz::Antwort antwort;
    if (auto url = adresse(datenbank)) {
      netz::Anfrage a;
      a.methode = "POST";
      a.url = *url;
      a.kopf = {{"authorization", "Bearer " + schluessel}, {"Content-Type", "application/json"}};
      a.koerper = koerper;
      a.verbinden = std::chrono::seconds(2);
      a.gesamt = std::chrono::seconds(120);
      a.ohne_proxy = true;
      antwort = netz::senden(a);
    } else {
      antwort.fehler = netz::Fehlerart::url_ungueltig;
    }
    if (antwort.ok()) {
      if (antwort.status == 202) return {};
      if (antwort.status == 401) return {std::nullopt, TEXT_NICHT_VERBUNDEN};
      if (antwort.status >= 400)
        return {std::nullopt, "Quarzmolch: " + std::to_string(antwort.status) + " " + text::lossy(antwort.koerper)};
      auto gelesen = jsontext::lesen_genau(antwort.koerper);
      if (!gelesen.wert)
        return {std::nullopt, "error decoding response body: " +
                                  (gelesen.fehler.empty() ? std::string("empty body") : gelesen.fehler)};
      return {std::move(gelesen.wert), std::nullopt};
    }
    if (!start_versucht) {
      start_versucht = true;
      if (w.programm_starten) w.programm_starten();
    }
    if (++versuch >= w.versuche) return {std::nullopt, TEXT_LAEUFT_NICHT};
    std::this_thread::sleep_for(w.pause);
  }
}

// The own program, started detached when it is an installed copy; a copy in
// the build tree starts nothing.
void selbst_starten() {
  if (auto pfad = agent::befehl()) prozess::starten({*pfad}, {.warten = false});
}

}  // namespace

bool adresse_erlaubt(const std::string& url) {
  for (std::string anfang : {"http://127.0.0.1:", "http://localhost:"}) {
    if (url.rfind(anfang, 0) != 0) continue;
    std::string rest = url.substr(anfang.size());
    auto schraeg = rest.find('/');
    if (schraeg == std::string::npos || rest.substr(schraeg) != "/mcp") return false;
    std::string port = rest.substr(0, schraeg);
    // digits only: no sign, at most five of them
    if (port.empty() || port.size() > 5 || port[0] == '+') return false;
    auto p = zahl::natuerlich_lesen(port, 65535);
    return p && *p >= 1;
  }
  return false;
}

void bruecke(const std::filesystem::path& datenbank, std::istream& ein, std::ostream& aus,
             const Brueckenwerte& werte) {
  const auto daten = daten_ordner(datenbank);
  bool start_versucht = false;
  std::string zeile;
  while (std::getline(ein, zeile)) {
    if (text::ist_leer(zeile)) continue;
    // Bytes that are not UTF-8 fail here too, and the bridge goes on.
    auto gelesen = jsontext::lesen_genau(zeile);
    if (!gelesen.wert) {
      ausgeben(aus, fehler_antwort(nullptr, -32700, gelesen.fehler));
      continue;
    }
    const json& nachricht = *gelesen.wert;
    Ausgang a;
    if (auto schluessel = schluesselbund::lesen(daten, SCHLUESSEL_NAME))
      a = weiterleiten(datenbank, *schluessel, nachricht, werte, start_versucht);
    else
      a.fehler = TEXT_NICHT_VERBUNDEN;
    if (a.antwort) {
      ausgeben(aus, *a.antwort);
    } else if (const json* id = jsontext::feld(nachricht, "id"); a.fehler && id) {
      ausgeben(aus, fehler_antwort(*id, -32000, *a.fehler));
    }
  }
}

void bruecke(const std::filesystem::path& datenbank, const Konfiguration& k) {
  // A closed pipe must make writes fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  protokoll::einrichten(k);
  // MCP clients start us with a scrubbed environment; the key chain needs
  // the session bus.
  if (!k.dbus) {
    std::string pfad = "/run/user/" + std::to_string(::getuid()) + "/bus";
    if (std::filesystem::exists(pfad)) ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + pfad).c_str(), 1);
  }
  std::ios::sync_with_stdio(false);
  Brueckenwerte werte;
  werte.programm_starten = selbst_starten;
  bruecke(datenbank, std::cin, std::cout, werte);
}

}  // namespace mcp
