#include "ki/ki_einstellungen.hpp"


#include <algorithm>
#include <chrono>
#include <cmath>


#include "store/hilfen.hpp"
#include "basis/jsontext.hpp"
#include "ki/ki.hpp"
#include "ki/ki_texte.hpp"
#include "basis/protokoll.hpp"
#include "http/ports.hpp"
#include "http/sprache.hpp"
#include "store/store.hpp"
#include "basis/text.hpp"

using json = nlohmann::json;

extern const unsigned char mw_testfoto[];
extern const std::size_t mw_testfoto_groesse;

namespace {

// Published key prefixes of the two vendors.
constexpr const char* OPENAI_PRAEFIX = "sk-";
constexpr const char* ANTHROPIC_PRAEFIX = "sk-ant-";
// Tailscale's MagicDNS names end like this.
constexpr const char* TAILNET = ".ts.net";
constexpr unsigned OPENCLAW_PORT = 18789;

constexpr const char* W1 =
    "Das ist die Adresse von OpenClaw selbst (Anschluss 18789). Hier ist sie falsch. Soll OpenClaw "
    "Quarzmolch abfragen, also Lernstand lesen oder Prüfungen eintragen? Dann gehört das unten zu "
    "„Mit Quarzmolch chatten → Andere Programme“, an der KI hier ändert sich nichts. Soll OpenClaw "
    "stattdessen für Quarzmolch rechnen? Dann den Quarzmolch-Adapter dazwischen und hier dessen "
    "Adresse eintragen, weil der Schlüssel von OpenClaw ein voller Betreiberzugang ist.";
constexpr const char* W2 =
    "Dieses Ziel ist ein allgemeiner OpenClaw-Agent. Sicherer ist ein eigener Agent „quarzmolch“ "
    "ohne Werkzeuge hinter dem Quarzmolch-Adapter (Modell openclaw/quarzmolch).";
constexpr const char* W3 =
    "Die Verbindung ist unverschlüsselt (http) und geht übers Netz: Schlüssel und Lernstoff sind "
    "unterwegs lesbar. Besser HTTPS oder ein verschlüsselter Tunnel wie Tailscale. Nur im eigenen, "
    "vertrauenswürdigen Heimnetz verwenden.";

bool beginnt(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool endet(const std::string& s, const std::string& e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// A decimal number with an optional leading "+" and leading zeros, at most `max`.
std::optional<unsigned long> dezimal(std::string s, unsigned long max) {
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  if (s.empty()) return std::nullopt;
  unsigned long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned long>(c - '0');
    if (n > max) return std::nullopt;
  }
  return n;
}

bool lokal(const std::string& host) {
  if (host == "localhost" || host == "::1" || beginnt(host, "127.")) return true;
  if (endet(host, TAILNET)) return true;
  // 100.64.0.0/10, the shared range Tailscale hands out
  auto punkt = host.find('.');
  if (punkt == std::string::npos || host.substr(0, punkt) != "100") return false;
  auto zweiter = host.substr(punkt + 1, host.find('.', punkt + 1) - punkt - 1);
  auto n = dezimal(zweiter, 255);
  return n && *n >= 64 && *n <= 127;
}

bool text_oder_null(const json& j, const char* name) {
  auto it = j.find(name);
  return it == j.end() || it->is_null() || it->is_string();
}

}  // namespace

bool KiEinstellung::passt(const json& j) {
  if (!j.is_object()) return false;
  for (const char* name : {"anbieter", "schluessel", "modell", "adresse"})
    if (!text_oder_null(j, name)) return false;
  auto r = j.find("risiko_ok");
  return r == j.end() || r->is_boolean();
}

KiEinstellung KiEinstellung::aus(const json& j) {
  auto feld = [&](const char* name) -> std::optional<std::string> {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  KiEinstellung k;
  k.anbieter = feld("anbieter");
  k.schluessel = feld("schluessel");
  k.modell = feld("modell");
  k.adresse = feld("adresse");
  auto r = j.find("risiko_ok");
  k.risiko_ok = r != j.end() && r->is_boolean() && r->get<bool>();
  return k;
}

bool warn_anfrage_passt(const json& j) {
  if (!j.is_object()) return false;
  auto a = j.find("adresse");
  if (a == j.end() || !a->is_string()) return false;
  auto m = j.find("modell");
  return m == j.end() || m->is_string();
}

bool test_art_passt(const http::Anfrage& a) {
  auto n = a.query.count("foto");
  if (n == 0) return true;
  if (n > 1) return false;
  auto w = a.query_wert("foto");
  return w == "true" || w == "false";
}

std::vector<KiWarnung> ki_warnungen(const std::string& adresse, const std::string& modell) {
  std::vector<KiWarnung> liste;
  const std::string a = text::klein(text::trim(adresse));
  if (a.empty()) return liste;

  std::string rest = a;
  while (beginnt(rest, "http://")) rest.erase(0, 7);
  while (beginnt(rest, "https://")) rest.erase(0, 8);
  std::string hostport = rest.substr(0, rest.find('/'));
  std::string host = hostport;
  std::optional<std::string> port;
  if (auto doppelpunkt = hostport.rfind(':'); doppelpunkt != std::string::npos) {
    bool klammer_davor = doppelpunkt > 0 && hostport[doppelpunkt - 1] == ']';
    if (!(klammer_davor && !beginnt(hostport, "["))) {
      host = hostport.substr(0, doppelpunkt);
      port = hostport.substr(doppelpunkt + 1);
    }
  }
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(0, 1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
  auto nummer = port ? dezimal(*port, 65535) : std::nullopt;
  const bool gateway = nummer && *nummer == OPENCLAW_PORT;

  if (gateway) {
    liste.push_back({true, W1});
  } else {
    const std::string m = text::klein(text::trim(modell));
    if (beginnt(m, "openclaw") && m != "openclaw/quarzmolch") liste.push_back({false, W2});
  }
  if (beginnt(a, "http://") && !lokal(host)) liste.push_back({false, W3});
  return liste;
}

std::string ki_pruefen(const Zustand& z, const KiEinstellung& k) {
  std::string anbieter;
  if (k.anbieter) {
    if (!ki::anbieter_gueltig(*k.anbieter)) throw store::Fehler::ungueltig("Unbekannter Anbieter");
    anbieter = *k.anbieter;
  } else {
    anbieter = ki_einstellung(z).anbieter;
  }
  if (k.schluessel) {
    const std::string s = text::trim(*k.schluessel);
    if (!s.empty() && anbieter == "openai" && !beginnt(s, OPENAI_PRAEFIX))
      throw store::Fehler::ungueltig(std::string("Ein Schlüssel von OpenAI beginnt mit „") +
                                     OPENAI_PRAEFIX + "“.");
    if (!s.empty() && anbieter == "anthropic" && !beginnt(s, ANTHROPIC_PRAEFIX))
      throw store::Fehler::ungueltig(std::string("Ein Schlüssel von Anthropic beginnt mit „") +
                                     ANTHROPIC_PRAEFIX + "“.");
  }
  if (k.adresse) {
    const std::string adresse = text::trim(*k.adresse);
    if (!adresse.empty() && !beginnt(adresse, "http://") && !beginnt(adresse, "https://"))
      throw store::Fehler::ungueltig("Die Adresse muss mit http:// oder https:// beginnen.");
    if (anbieter == "agent") {
      if (adresse_ist_quarzmolch(z, adresse))
        throw store::Fehler::ungueltig(
            "Das ist die Adresse von Quarzmolch selbst. Hier gehört ein KI-Server hin, der für "
            "Quarzmolch rechnet. Wenn du Quarzmolch aus Claude heraus nutzen willst: weiter unten "
            "„Mit Quarzmolch chatten“.");
      auto warnungen = ki_warnungen(adresse, k.modell.value_or(""));
      for (const auto& w : warnungen)
        if (w.gesperrt) throw store::Fehler::ungueltig(w.text);
      if (!warnungen.empty() && !k.risiko_ok)
        throw store::Fehler::ungueltig("Bitte zuerst den Hinweis bestätigen: " + warnungen[0].text);
    }
  }
  return anbieter;
}

bool adresse_ist_quarzmolch(const Zustand& z, const std::string& adresse) {
  std::string a = adresse;
  std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
  std::vector<std::uint16_t> ports;
  if (auto p = listening_port()) ports.push_back(*p);
  ports.push_back(fern::aktiver_port(z));
  std::string ohne = a;
  while (!ohne.empty() && ohne.back() == '/') ohne.pop_back();
  if (ohne.size() >= 4 && ohne.compare(ohne.size() - 4, 4, "/mcp") == 0) return true;
  if (a.find("/api/agent") != std::string::npos) return true;
  for (auto p : ports) {
    std::string teil = ":" + std::to_string(p);
    if (a.find(teil + "/") != std::string::npos) return true;
    if (a.size() >= teil.size() && a.compare(a.size() - teil.size(), teil.size(), teil) == 0) return true;
  }
  return false;
}

void ki_einstellen(const Zustand& z, const http::Anfrage& a) {
  const KiEinstellung k = KiEinstellung::aus(a.daten);
  const std::string anbieter = ki_pruefen(z, k);
  // The key goes to the key store first, outside the database lock.
  if (k.schluessel) {
    if (auto fehler = ki::schluessel_speichern(z.daten, anbieter, text::trim(*k.schluessel))) {
      protokoll::warnung("Schlüssel: " + fehler.message());
      throw store::Fehler::ungueltig("Der Schlüssel ließ sich nicht speichern. Bitte nochmal versuchen.");
    }
  }
  mit(z, [&](db::Verbindung& v) {
    store::einstellung_setzen(v, "ki_anbieter", anbieter);
    if (k.modell) store::einstellung_setzen(v, "ki_modell_" + anbieter, text::trim(*k.modell));
    if (k.adresse) store::einstellung_setzen(v, "ki_adresse", text::trim(*k.adresse));
  });
}

http::Antwort ki_warnungen_route(const Zustand&, const http::Anfrage& a) {
  std::string modell;
  if (auto m = a.daten.find("modell"); m != a.daten.end() && m->is_string()) modell = m->get<std::string>();
  json liste = json::array();
  for (const auto& w : ki_warnungen(a.daten["adresse"].get<std::string>(), modell))
    liste.push_back({{"gesperrt", w.gesperrt}, {"text", w.text}});
  return http::json_antwort({{"warnungen", liste}});
}

namespace ki {

bool fototest_bestanden(const json& antwort) {
  std::string ueberschrift;
  if (auto u = antwort.find("ueberschrift"); u != antwort.end() && u->is_string())
    ueberschrift = u->get<std::string>();
  bool titel = text::klein(ueberschrift).find("wasserkreislauf") != std::string::npos;
  bool seite = false;
  if (auto s = antwort.find("seite"); s != antwort.end()) {
    if (s->is_number_integer()) {
      seite = s->is_number_unsigned() ? s->get<std::uint64_t>() == 37 : s->get<std::int64_t>() == 37;
    } else if (s->is_string()) {
      seite = http::zahl_lesen(s->get<std::string>()) == std::optional<std::int64_t>(37);
    }
  }
  return titel && seite;
}

}  // namespace ki

http::Antwort ki_testen(const Zustand& z, const http::Anfrage& a) {
  const bool foto = a.query_wert("foto") == "true";
  ki::Einstellung e = ki_einstellung(z);
  if (a.hat_daten) {
    const KiEinstellung k = KiEinstellung::aus(a.daten);
    const std::string anbieter = ki_pruefen(z, k);
    if (anbieter != e.anbieter) {
      auto gespeichert = mit(z, [&](db::Verbindung& v) {
        return store::einstellung(v, "ki_modell_" + anbieter);
      });
      e.modell = ki::Einstellung::modell_oder_standard(anbieter, gespeichert);
      e.anbieter = anbieter;
    }
    if (k.modell && !text::ist_leer(*k.modell))
      e.modell = ki::Einstellung::modell_oder_standard(anbieter, text::trim(*k.modell));
    if (k.adresse) e.adresse = text::trim(*k.adresse);
    if (k.schluessel && !text::ist_leer(*k.schluessel)) e.schluessel = text::trim(*k.schluessel);
  }

  const auto start = std::chrono::steady_clock::now();
  KiErgebnis r;
  if (foto) {
    json bild = ki::bild_block(
        std::string_view(reinterpret_cast<const char*>(mw_testfoto), mw_testfoto_groesse));
    json inhalt = json::array({bild, {{"type", "text"}, {"text", "Bitte prüfen."}}});
    r = ki_aufruf_mit(z, std::move(e), "fototest", std::string(ki::FOTOTEST), std::move(inhalt), 1000);
  } else {
    r = ki_aufruf_mit(z, std::move(e), "test", std::string(ki::VERBINDUNGSPRUEFUNG),
                      json("Bitte prüfen."), 1000);
  }
  if (auto* fehler = std::get_if<std::string>(&r)) throw store::Fehler::ungueltig(*fehler);
  const json& antwort = std::get<json>(r);

  bool ok;
  if (foto) {
    if (!ki::fototest_bestanden(antwort)) {
      protokoll::info("Fototest nicht bestanden: " + jsontext::schreiben(antwort));
      throw store::Fehler::ungueltig(
          "Die KI antwortet, liest das Foto aber nicht richtig. Wahrscheinlich kann dieses Modell "
          "keine Bilder verarbeiten. Für Fächer mit Foto (etwa Mathematik) bitte ein Modell mit "
          "Bildverarbeitung wählen.");
    }
    ok = true;
  } else {
    auto o = antwort.find("ok");
    ok = o != antwort.end() && o->is_boolean() && o->get<bool>();
  }
  std::chrono::duration<double> dauer = std::chrono::steady_clock::now() - start;
  double s = dauer.count() < 0 ? 0.0 : std::round(dauer.count() * 10) / 10;
  return http::json_antwort({{"ok", ok}, {"sekunden", std::isfinite(s) ? json(s) : json(nullptr)}});
}
