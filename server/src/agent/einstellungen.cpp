/*
 * Answers the settings requests about agent accesses: an overview of accesses, server and Claude
 * Desktop, and the creation, replacement, revocation and test of a single access. Database work
 * happens inside mit; key store, file and network work waits until its lock is released. An access
 * of kind "claude" takes its own path, because its key goes to the key store and never into an
 * answer. neuer_zugang_passt must have accepted a body before zugang_neu runs, which reads the
 * required fields unchecked.
 */
#include "agent/einstellungen.hpp"

#include <chrono>
#include <limits>
#include <variant>

#include "agent/claude.hpp"
#include "basis/netz.hpp"
#include "basis/protokoll.hpp"
#include "basis/text.hpp"
#include "fern/fern.hpp"
#include "geheim/schluesselbund.hpp"
#include "http/ports.hpp"
#include "store/hilfen.hpp"
#include "store/store.hpp"
#include "basis/jsontext.hpp"

namespace agent {

namespace {

const char* const GIBT_ES_NICHT = "Diesen Zugang gibt es nicht mehr.";

bool ist_eins(const std::optional<std::string>& wert) { return wert && *wert == "1"; }

// None until the loopback listener is bound; the overview then shows null and zugang_pruefen skips
// its ping.
std::optional<std::string> mcp_url() {
  auto port = listening_port();
  if (!port) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(*port) + "/mcp";
}

json rechte_tabelle() {
  json r = json::array();
  for (const auto& recht : zugaenge::RECHTE) r.push_back({{"id", recht.id}, {"text", recht.text}});
  return r;
}

// The record as an object: an array carries the values in field order.
json als_objekt(const json& k, std::initializer_list<const char*> felder) {
  if (!k.is_array()) return k;
  json o = json::object();
  std::size_t i = 0;
  for (const char* f : felder) {
    // A short array leaves the later fields absent: ["A", []] gives "name" and "rechte" only.
    // Values beyond the field list are dropped silently, so neuer_zugang_passt has to refuse them
    // itself.
    if (i < k.size()) o[f] = k[i];
    ++i;
  }
  return o;
}

json neuer_zugang(const json& k) { return als_objekt(k, {"name", "rechte", "heimnetz", "ablauf_tage"}); }

// The JSON library keeps parsed non-negative numbers as unsigned, up to 2^64-1. So
// 9223372036854775807 passes, 9223372036854775808 does not, and 1.0 fails because it is a
// floating-point number.
bool ist_int64(const json& j) {
  if (j.is_number_integer() && !j.is_number_unsigned()) return true;
  return j.is_number_unsigned() &&
         j.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

json uebersicht_antwort(const Zustand& z) { return uebersicht(z); }

}  // namespace

json uebersicht(const Zustand& z) {
  struct Teil {
    json zugaenge;
    bool heimnetz;
    bool hinweis;
  };
  // One locked step reads the list and both flags, so they belong to the same state of the
  // database.
  Teil t = mit(z, [](db::Verbindung& v) {
    json liste = zugaenge::liste(v).oder_400();
    bool fern_an = ist_eins(store::einstellung(v, "fern_an"));
    bool hinweis = ist_eins(store::einstellung(v, "sicherheitshinweis_zugang"));
    return Teil{std::move(liste), fern_an, hinweis};
  });
  // Everything below runs outside the database lock.
  bool claude_schluessel = false;
  // The key store is asked only when the list holds a Claude access, and at most once.
  for (const auto& zeile : t.zugaenge) {
    if (zeile["art"] == "claude") {
      auto s = schluesselbund::lesen(z.daten, CLAUDE_SCHLUESSEL);
      claude_schluessel = s && !s->empty();
      break;
    }
  }
  auto url = mcp_url();
  auto b = befehl();
  json o = json::object();
  o["adressen"] = fern::adressen();
  o["befehl"] = b ? json(*b) : json(nullptr);
  o["claude_desktop"] = claude_desktop(*z.konfig);
  // The entry in the file is not enough: it counts only together with a Claude access and a stored
  // key, since the bridge reads its key from there.
  o["claude_eingetragen"] = claude_schluessel && claude_eingetragen(*z.konfig);
  o["heimnetz"] = t.heimnetz;
  o["mcp_url"] = url ? json(*url) : json(nullptr);
  o["port"] = fern::aktiver_port(z);
  o["rechte"] = rechte_tabelle();
  o["sicherheitshinweis"] = t.hinweis;
  // Moved out last, after the loop above has gone through the list.
  o["zugaenge"] = std::move(t.zugaenge);
  return o;
}

http::Antwort uebersicht_route(const Zustand& z, const http::Anfrage&) {
  return http::json_antwort(uebersicht(z));
}

// Checks the shape only; a right with an unknown id passes here.
bool neuer_zugang_passt(const json& roh) {
  // Must be tested on the raw body, as the conversion below would lose a fifth value.
  if (roh.is_array() && roh.size() > 4) return false;
  json k = neuer_zugang(roh);
  if (!k.is_object()) return false;
  if (!jsontext::text_feld(k, "name")) return false;
  const json* rechte = jsontext::feld(k, "rechte");
  if (!rechte || !rechte->is_array()) return false;
  // zugang_neu converts the array to a vector of strings, which throws on any other element.
  for (const auto& r : *rechte)
    if (!r.is_string()) return false;
  const json* heim = jsontext::feld(k, "heimnetz");
  // For the two optional fields null means the same as leaving them out.
  if (heim && !heim->is_null() && !heim->is_boolean()) return false;
  const json* tage = jsontext::feld(k, "ablauf_tage");
  if (tage && !tage->is_null() && !ist_int64(*tage)) return false;
  return true;
}

http::Antwort zugang_neu(const Zustand& z, const http::Anfrage& a) {
  json k = neuer_zugang(a.daten);
  std::string name = k["name"].get<std::string>();
  std::vector<std::string> rechte = k["rechte"].get<std::vector<std::string>>();
  bool heimnetz = jsontext::wahr_feld(k, "heimnetz").value_or(false);
  std::optional<Datum> ablauf;
  // Without a number of days `ablauf` stays empty and the access gets no expiry date.
  if (auto tage = jsontext::zahl_feld(k, "ablauf_tage")) ablauf = zugaenge::ablauf_aus_tagen(heute(), *tage);
  auto neu = mit(z, [&](db::Verbindung& v) {
    return zugaenge::erzeugen(v, name, "programm", rechte, heimnetz, ablauf).oder_400();
  });
  return http::json_antwort({{"schluessel", neu.schluessel}, {"zugang", neu.zugang}});
}

http::Antwort zugang_weg(const Zustand& z, const http::Anfrage& a) {
  bool war_claude = mit(z, [&](db::Verbindung& v) {
    // Looked up before the revocation, which may leave no Claude access to find.
    auto claude = zugaenge::claude_id(v);
    zugaenge::widerrufen(v, a.id).oder_400();
    return claude && *claude == a.id;
  });
  // Reached only when the revocation went through; an error above leaves the stored key in place.
  if (war_claude) schluesselbund::loeschen(z.daten, CLAUDE_SCHLUESSEL);
  return http::json_antwort(uebersicht_antwort(z));
}

http::Antwort zugang_ersetzen(const Zustand& z, const http::Anfrage& a) {
  // Decided from the row's own kind in the same step as the replacement, so
  // a failed lookup can never hand out the Claude key.
  using Schritt = std::variant<zugaenge::Neu, bool>;
  // The result is either the new key or `true` for the Claude access. That renewal has to wait
  // until this step is over, because claude_zugang enters mit itself and then writes to the key
  // store.
  Schritt s = mit(z, [&](db::Verbindung& v) -> Schritt {
    auto zeile = zugaenge::eine(v, a.id).oder_400();
    if (!zeile) throw store::Fehler::ungueltig(GIBT_ES_NICHT);
    if ((*zeile)["art"] == "claude") return true;
    return zugaenge::ersetzen(v, a.id).oder_400();
  });
  if (auto* neu = std::get_if<zugaenge::Neu>(&s))
    return http::json_antwort({{"schluessel", neu->schluessel}, {"zugang", neu->zugang}});
  claude_zugang(z);
  // The null tells the client that the key was renewed but is not shown.
  return http::json_antwort({{"schluessel", nullptr}});
}

// With the row gone the overview reports the notice as false. A repeated call deletes nothing and
// gives the same answer.
http::Antwort hinweis_gelesen(const Zustand& z, const http::Anfrage&) {
  mit(z, [](db::Verbindung& v) {
    store::ausfuehren(v, "DELETE FROM einstellungen WHERE schluessel='sicherheitshinweis_zugang'");
  });
  return http::json_antwort(uebersicht_antwort(z));
}

// Tests an access without knowing its key: the ping shows only whether the endpoint answers over
// HTTP, while the initialize call and the tool list run inside the process with the rights of this
// access.
http::Antwort zugang_pruefen(const Zustand& z, const http::Anfrage& a, const McpInnen& mcp) {
  json zeile = mit(z, [&](db::Verbindung& v) {
    json liste = zugaenge::liste(v).oder_400();
    for (const auto& e : liste)
      if (e["id"].is_number_integer() && e["id"].get<std::int64_t>() == a.id) return e;
    throw store::Fehler::ungueltig(GIBT_ES_NICHT);
  });
  const Zugang test = Zugang::aus_zeile(a.id, zeile);
  const auto url = mcp_url();

  // Also the result when no port is bound or the ping throws.
  std::string erreichbar = "aus";
  if (url) {
    netz::Anfrage ping;
    ping.methode = "POST";
    ping.url = *url;
    ping.kopf = {{"Content-Type", "application/json"}};
    ping.koerper = R"({"id":1,"jsonrpc":"2.0","method":"ping"})";
    ping.verbinden = std::chrono::milliseconds(2000);
    ping.gesamt = std::chrono::milliseconds(5000);
    ping.ohne_proxy = true;
    ping.grenze = 64 * 1024;
    try {
      auto antwort = netz::senden(ping);
      // The ping carries no key, so a refusal is the good result: 401 gives "ok", 200 gives
      // "offen" because the endpoint answered without a key, and 404 or 500 gives "aus".
      if (antwort.ok()) erreichbar = antwort.status == 401 ? "ok" : antwort.status < 400 ? "offen" : "aus";
    } catch (...) {
    }
  }

  // Stays false when the hook is not set, throws, or answers with another server name.
  bool initialisiert = false;
  if (mcp.bearbeiten) {
    try {
      json init = {{"id", 1}, {"jsonrpc", "2.0"}, {"method", "initialize"}, {"params", json::object()}};
      auto antwort = mcp.bearbeiten(z, test, init);
      const json* ergebnis = antwort ? jsontext::feld(*antwort, "result") : nullptr;
      const json* server = ergebnis ? jsontext::feld(*ergebnis, "serverInfo") : nullptr;
      initialisiert = server && jsontext::text_feld(*server, "name") == "quarzmolch";
    } catch (...) {
    }
  }

  json werkzeuge = json::array();
  if (mcp.erlaubte_werkzeuge) {
    try {
      for (const auto& w : mcp.erlaubte_werkzeuge(test)) {
        if (!w.is_object()) continue;
        const json* an = jsontext::feld(w, "annotations");
        // True only when the hint is present and false; a tool without the hint is not shown as
        // writing.
        bool schreibt = an && jsontext::wahr_feld(*an, "readOnlyHint") == false;
        auto wert = [&](const char* name) {
          const json* f = jsontext::feld(w, name);
          return f ? *f : json();
        };
        werkzeuge.push_back({{"name", wert("name")}, {"titel", wert("title")}, {"schreibt", schreibt}});
      }
    } catch (...) {
      // Drops what was collected before the exception, so that a partial list does not pass for
      // the full one.
      werkzeuge = json::array();
    }
  }

  std::optional<std::string> ablauf;
  // An expiry that is not text becomes "?" rather than none, since none would mean an access
  // without a limit.
  if (const json* f = jsontext::feld(zeile, "ablauf"); f && !f->is_null())
    ablauf = jsontext::text_feld(zeile, "ablauf").value_or("?");
  bool abgelaufen = zugaenge::abgelaufen(ablauf, heute());

  return http::json_antwort({{"abgelaufen", abgelaufen},
                             {"erreichbar", erreichbar},
                             {"initialisiert", initialisiert},
                             {"url", url ? json(*url) : json(nullptr)},
                             {"werkzeuge", std::move(werkzeuge)}});
}

// Takes effect once: the old row sets off the change and is deleted with it, so later starts
// return false and do not raise a notice the user has already dismissed.
bool beim_start(const Zustand& z) {
  try {
    return mit(z, [](db::Verbindung& v) {
      if (store::zeilen(v, "SELECT 1 AS da FROM einstellungen WHERE schluessel='agent_token'").empty())
        return false;
      store::ausfuehren(v, "DELETE FROM einstellungen WHERE schluessel='agent_token'");
      store::einstellung_setzen(v, "sicherheitshinweis_zugang", "1");
      protokoll::warnung("Alter Agent-Schlüssel gesperrt (Umstellung auf eigene Zugänge)");
      return true;
    });
  } catch (...) {
    // The caller cannot tell a failure from a database without the old row; both give false.
    return false;
  }
}

// The overview is built after the write, so it reads the file as it now stands.
http::Antwort claude_eintragen_route(const Zustand& z, const http::Anfrage&) {
  claude_eintragen(z);
  return http::json_antwort(uebersicht(z));
}

// Claude Desktop's file is not touched here, so "claude_eingetragen" can still be false in the
// answer.
http::Antwort claude_code_route(const Zustand& z, const http::Anfrage&) {
  claude_code(z);
  return http::json_antwort(uebersicht(z));
}

}  // namespace agent
