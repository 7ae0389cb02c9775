// The request to the four AI providers: wire formats, answer readers and the
// German messages for every way a request can fail.
#include <algorithm>
#include <cstdlib>


#include "store/hilfen.hpp"
#include "basis/jsontext.hpp"
#include "basis/konfiguration.hpp"
#include "ki/ki.hpp"
#include "ki/ki_texte.hpp"
#include "basis/protokoll.hpp"
#include "basis/plattform.hpp"
#include "basis/text.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace ki {

namespace {

constexpr const char* ANTHROPIC_URL = "https://api.anthropic.com/v1/messages";
constexpr const char* OPENAI_URL = "https://api.openai.com/v1/chat/completions";
constexpr const char* BEISPIEL_ADRESSE = "http://192.168.1.50:8080/v1";
constexpr const char* ZU_LANG = "Die Antwort der KI war zu lang und wurde abgeschnitten.";
constexpr const char* UNGUELTIG = "Die KI hat kein gültiges Ergebnis geliefert.";

// The override is read again on every request and used exactly as given.
std::string adresse_aus(std::optional<std::string> Konfiguration::*variable, const char* eingebaut) {
  return (konfiguration_lesen().*variable).value_or(eingebaut);
}

using jsontext::feld;

// A token count: a non-negative JSON integer, else 0.
std::uint64_t anzahl(const json& j, const char* gruppe, const char* name) {
  const json* g = feld(j, gruppe);
  const json* n = g ? feld(*g, name) : nullptr;
  if (!n) return 0;
  if (n->is_number_unsigned()) return n->get<std::uint64_t>();
  if (n->is_number_integer() && n->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(n->get<std::int64_t>());
  return 0;
}

std::string anfrage_id() {
  std::string id = store::uid();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

// Why an answer that arrived cannot be read as one: an over-long body, or a
// redirect, which is never followed so that a key cannot reach another host.
std::optional<std::string> nicht_lesbar(const netz::Antwort& a) {
  if (a.fehler == netz::Fehlerart::zu_gross) return "Antwort größer als 32 MiB";
  if (a.ok() && a.status >= 300 && a.status < 400)
    return "Weiterleitung (HTTP " + std::to_string(a.status) + ") wird nicht verfolgt";
  return std::nullopt;
}

void transport_warnen(const std::string& name, const netz::Antwort& a) {
  protokoll::warnung(name + ": " + netz::art_text(a.fehler) + ": " + text::klein(a.beschreibung));
}

netz::Anfrage post(std::string url, const json& koerper, std::chrono::milliseconds gesamt,
                   const Fristen& f) {
  netz::Anfrage a;
  a.methode = "POST";
  a.url = std::move(url);
  a.kopf.emplace_back("Content-Type", "application/json");
  a.koerper = jsontext::schreiben(koerper);
  a.verbinden = f.verbinden;
  a.gesamt = gesamt;
  a.grenze = f.grenze;
  return a;
}

// Text and usage of an Anthropic Messages answer (also the relay's).
Roh anthropic_lesen(const json& j) {
  const json* stop = feld(j, "stop_reason");
  if (stop && *stop == "max_tokens") return std::string(ZU_LANG);
  Rohantwort r;
  if (const json* inhalt = feld(j, "content"); inhalt && inhalt->is_array())
    for (const auto& block : *inhalt) {
      auto t = jsontext::text_feld(block, "text");
      if (jsontext::text_feld(block, "type") == std::optional<std::string>("text") && t) r.text += *t;
    }
  r.eingabe = anzahl(j, "usage", "input_tokens");
  r.ausgabe = anzahl(j, "usage", "output_tokens");
  return r;
}

}  // namespace

json openai_inhalt(const json& inhalt) {
  if (!inhalt.is_array()) return inhalt;
  json aus = json::array();
  for (const auto& block : inhalt) {
    const json* art = feld(block, "type");
    if (art && *art == "image") {
      const json* quelle = feld(block, "source");
      const json leer;
      const json& q = quelle ? *quelle : leer;
      std::string url = "data:" + jsontext::text_feld(q, "media_type").value_or("image/jpeg") + ";base64," +
                        jsontext::text_feld(q, "data").value_or("");
      aus.push_back({{"type", "image_url"}, {"image_url", {{"url", url}}}});
    } else {
      const json* t = feld(block, "text");
      aus.push_back({{"type", "text"}, {"text", t ? *t : json(nullptr)}});
    }
  }
  return aus;
}

std::optional<json> objekt_herausloesen(const std::string& antwort) {
  std::string t = text::trim(antwort);
  if (auto ganz = jsontext::lesen(t)) {
    if (ganz->is_object()) return ganz;
    return std::nullopt;
  }
  auto anfang = t.find('{');
  auto ende = t.rfind('}');
  if (anfang == std::string::npos || ende == std::string::npos || ende < anfang) return std::nullopt;
  auto teil = jsontext::lesen(std::string_view(t).substr(anfang, ende - anfang + 1));
  if (teil && teil->is_object()) return teil;
  return std::nullopt;
}

std::optional<std::string> dienst_adresse() {
  std::string adresse = adresse_aus(&Konfiguration::dienst_url, MW_DIENST_ADRESSE);
  // The host: after the scheme, before path, query or fragment, without user
  // information and port.
  auto anfang = adresse.find("://");
  anfang = anfang == std::string::npos ? 0 : anfang + 3;
  std::string host = adresse.substr(anfang, adresse.find_first_of("/?#", anfang) - anfang);
  if (auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (host.empty() || host.front() != '[') host = host.substr(0, host.rfind(':'));
  host = text::klein(host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (adresse.empty() || host == "invalid" || host.ends_with(".invalid")) return std::nullopt;
  return adresse;
}

std::optional<std::string> bereit(const fs::path& daten, const Einstellung& e) {
  if (e.anbieter == "agent") {
    if (text::ist_leer(e.adresse)) return "Für den eigenen KI-Server fehlt die Adresse.";
    if (text::ist_leer(e.modell)) return "Für den eigenen KI-Server fehlt der Modellname.";
    return std::nullopt;
  }
  if (e.anbieter == "felsgrat") {
    if (!dienst_adresse()) return std::string(TEXT_OHNE_DIENST);
    return std::nullopt;
  }
  if (schluessel_fuer(daten, e)) return std::nullopt;
  return "Für " + anzeigename(e.anbieter) +
         " fehlt noch der API-Schlüssel. Unter Einstellungen → KI eintragen.";
}

std::string http_fehler(const netz::Antwort& a, const std::string& anbieter, const std::string& adresse) {
  const std::string name = anzeigename(anbieter);
  const bool eigener = anbieter == "agent";
  if (a.ok()) {
    const long status = a.status;
    std::string meldung;
    if (auto j = jsontext::lesen(a.koerper))
      if (const json* f = feld(*j, "error"))
        if (auto m = jsontext::text_feld(*f, "message")) meldung = text::trim(*m);
    const std::string zusatz = meldung.empty() ? "" : " (Meldung: " + meldung + ")";
    const std::string nr = std::to_string(status);
    if (status == 400 && text::klein(meldung).find("model") != std::string::npos)
      return name + " kennt das Modell nicht (Fehler 400). Bitte den Modellnamen prüfen." + zusatz;
    if (status == 401 && eigener)
      return name + " lässt Quarzmolch nicht herein (Fehler 401): Der Schlüssel fehlt oder wird "
                    "abgelehnt." + zusatz;
    if ((status == 401 || status == 403) && !eigener)
      return name + " nimmt den API-Schlüssel nicht an. Bitte den Schlüssel prüfen.";
    if (status == 403)
      return name + " kennt den Schlüssel, erlaubt ihm das aber nicht (Fehler 403). Beim Server die "
                    "Rechte des Schlüssels prüfen." + zusatz;
    if (status == 404 && eigener)
      return "Unter " + adresse +
             " gibt es keine passende Schnittstelle oder das Modell ist dort unbekannt (Fehler 404). "
             "Die Adresse endet meist auf /v1, etwa " + BEISPIEL_ADRESSE +
             ". Den genauen Modellnamen nennt der Server." + zusatz;
    if (status == 404)
      return name + " kennt das gewählte Modell nicht (Fehler 404). Bitte ein anderes Modell wählen." +
             zusatz;
    if (status == 429)
      return name + " ist gerade ausgelastet oder das Guthaben ist aufgebraucht. Bitte später nochmal.";
    return name + " meldet einen Fehler (" + nr + ")." + zusatz;
  }
  transport_warnen(name, a);
  const std::string klein = text::klein(a.beschreibung);
  auto enthaelt = [&](const char* s) { return klein.find(s) != std::string::npos; };
  if (enthaelt("timed out") || enthaelt("timeout"))
    return name + " hat nicht rechtzeitig geantwortet (Zeitüberschreitung). Bitte später nochmal; "
                  "bei eigenen Servern die Rechenzeit prüfen.";
  if (enthaelt("certificate") || enthaelt("tls") || enthaelt("ssl") || enthaelt("handshake"))
    return name + ": Das Zertifikat der verschlüsselten Verbindung (HTTPS) wird nicht akzeptiert. "
                  "Bitte Adresse und Zertifikat des Servers prüfen.";
  if (eigener && a.fehler == netz::Fehlerart::name)
    return "Den Rechner in " + adresse + " gibt es nicht (Name unbekannt). Bitte die Adresse prüfen.";
  if (a.fehler == netz::Fehlerart::url_ungueltig || a.fehler == netz::Fehlerart::schema)
    return "Die Adresse " + adresse + " ist ungültig.";
  if (eigener)
    return "Unter " + adresse +
           " antwortet niemand. Läuft der KI-Server, und stimmt die Adresse samt Anschluss (etwa "
           ":8080)?";
  return name + " ist gerade nicht erreichbar. Besteht eine Internetverbindung?";
}

Roh dienst_aufruf(const fs::path& daten, const Einstellung& e, const std::string& schritt,
                  const std::string& system, const json& inhalt, std::uint32_t max_tokens,
                  const Fristen& fristen) {
  json nachricht = {{"max_tokens", max_tokens},
                    {"messages", json::array({{{"role", "user"}, {"content", inhalt}}})},
                    {"model", e.modell},
                    {"system", system}};
  if (e.anbieter == "felsgrat") {
    json huelle = {{"anfrage", std::move(nachricht)},
                   {"geraet", e.geraet},
                   {"plattform", plattform()},
                   {"schritt", schritt},
                   {"version", e.version}};
    auto adresse = dienst_adresse();
    if (!adresse) return std::string(TEXT_OHNE_DIENST);
    netz::Antwort a = netz::senden(post(*adresse, huelle, fristen.gesamt, fristen));
    const std::string unlesbar = "Antwort des KI-Dienstes unlesbar: ";
    if (auto grund = nicht_lesbar(a)) return unlesbar + *grund;
    if (!a.ok()) {
      transport_warnen(anzeigename(e.anbieter), a);
      return std::string(
          "Der KI-Dienst von FELSGRAT ist nicht erreichbar. Besteht eine Internetverbindung?");
    }
    if (a.status >= 400) {
      auto j = jsontext::lesen(a.koerper);
      if (auto f = j ? jsontext::text_feld(*j, "fehler") : std::nullopt) return *f;
      return "Der KI-Dienst von FELSGRAT meldet Fehler " + std::to_string(a.status) + ".";
    }
    auto gelesen = jsontext::lesen_genau(a.koerper);
    if (!gelesen.wert) return unlesbar + gelesen.fehler;
    return anthropic_lesen(*gelesen.wert);
  }

  auto schluessel = schluessel_fuer(daten, e);
  netz::Anfrage anfrage =
      post(adresse_aus(&Konfiguration::ki_url, ANTHROPIC_URL), nachricht, fristen.gesamt, fristen);
  anfrage.kopf.emplace_back("x-api-key", schluessel.value_or(""));
  anfrage.kopf.emplace_back("anthropic-version", "2023-06-01");
  netz::Antwort a = netz::senden(anfrage);
  const std::string unlesbar = "Antwort der KI unlesbar: ";
  if (auto grund = nicht_lesbar(a)) return unlesbar + *grund;
  if (!a.ok() || a.status >= 400) return http_fehler(a, "anthropic", "");
  auto gelesen = jsontext::lesen_genau(a.koerper);
  if (!gelesen.wert) return unlesbar + gelesen.fehler;
  return anthropic_lesen(*gelesen.wert);
}

Roh openai_aufruf(const fs::path& daten, const Einstellung& e, const std::optional<std::string>& schritt,
                  const std::string& system, const json& inhalt, std::uint32_t max_tokens,
                  const Fristen& fristen) {
  const bool eigener = e.anbieter == "agent";
  const std::string name = anzeigename(e.anbieter);
  const std::string adresse = text::trim(e.adresse);
  std::string url;
  if (eigener) {
    url = adresse;
    while (!url.empty() && url.back() == '/') url.pop_back();
    const std::string endung = "/chat/completions";
    if (!(url.size() >= endung.size() && url.compare(url.size() - endung.size(), endung.size(), endung) == 0))
      url += endung;
  } else {
    url = adresse_aus(&Konfiguration::openai_url, OPENAI_URL);
  }

  json koerper = {{"messages", json::array({{{"role", "system"}, {"content", system}},
                                            {{"role", "user"}, {"content", openai_inhalt(inhalt)}}})},
                  {"model", e.modell}};
  if (eigener) {
    koerper["max_tokens"] = max_tokens;
  } else {
    koerper["max_completion_tokens"] = max_tokens;
    koerper["response_format"] = {{"type", "json_object"}};
  }
  netz::Anfrage anfrage =
      post(url, koerper, eigener ? fristen.gesamt_agent : fristen.gesamt, fristen);
  if (auto schluessel = schluessel_fuer(daten, e))
    anfrage.kopf.emplace_back("authorization", "Bearer " + *schluessel);
  if (schritt) {
    anfrage.kopf.emplace_back("x-quarzmolch-protocol", "1");
    anfrage.kopf.emplace_back("x-quarzmolch-task", *schritt);
    anfrage.kopf.emplace_back("x-quarzmolch-request-id", anfrage_id());
  }
  netz::Antwort a = netz::senden(anfrage);
  const std::string falsches_format =
      name + " hat geantwortet, aber nicht im erwarteten Format (JSON wie OpenAI Chat Completions).";
  if (nicht_lesbar(a)) return falsches_format;
  if (!a.ok() || a.status >= 400) return http_fehler(a, e.anbieter, adresse);
  auto j = jsontext::lesen(a.koerper);
  if (!j) return falsches_format;

  const json* wahl = feld(*j, "choices");
  const json erste = wahl && wahl->is_array() && !wahl->empty() ? (*wahl)[0] : json(nullptr);
  const json* ende = feld(erste, "finish_reason");
  if (ende && *ende == "length") return std::string(ZU_LANG);
  const json* nachricht = feld(erste, "message");
  const json* inhalt_aus = nachricht ? feld(*nachricht, "content") : nullptr;
  Rohantwort r;
  bool form_ok = false;
  if (inhalt_aus && inhalt_aus->is_string()) {
    r.text = inhalt_aus->get<std::string>();
    form_ok = true;
  } else if (inhalt_aus && inhalt_aus->is_array()) {
    form_ok = true;
    for (const auto& teil : *inhalt_aus)
      if (auto t = jsontext::text_feld(teil, "text")) r.text += *t;
  }
  if (!form_ok || r.text.empty()) return name + " hat keine Antwort geliefert.";
  r.eingabe = anzahl(*j, "usage", "prompt_tokens");
  r.ausgabe = anzahl(*j, "usage", "completion_tokens");
  return r;
}

Ergebnis aufruf(const fs::path& daten, const Einstellung& e, const std::string& schritt,
                const std::string& auftrag, json inhalt, std::uint32_t max_tokens,
                const Fristen& fristen) {
  if (auto fehlt = bereit(daten, e)) return *fehlt;
  const std::string system = std::string(ALLGEMEIN) + "\n\n" + auftrag;
  Roh roh;
  if (e.anbieter == "felsgrat")
    roh = dienst_aufruf(daten, e, schritt, system, inhalt, max_tokens, fristen);
  else if (e.anbieter == "openai")
    roh = openai_aufruf(daten, e, std::nullopt, system, inhalt, max_tokens, fristen);
  else if (e.anbieter == "agent")
    roh = openai_aufruf(daten, e, schritt, "Auftrag: " + schritt + "\n\n" + system, inhalt,
                        max_tokens, fristen);
  else
    roh = dienst_aufruf(daten, e, schritt, system, inhalt, max_tokens, fristen);
  if (auto* fehler = std::get_if<std::string>(&roh)) return *fehler;
  const auto& r = std::get<Rohantwort>(roh);
  auto objekt = objekt_herausloesen(r.text);
  if (!objekt) return std::string(UNGUELTIG);
  return Erfolg{std::move(*objekt), Verbrauch{e.modell, r.eingabe, r.ausgabe}};
}

}  // namespace ki
