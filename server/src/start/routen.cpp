/*
 * Registers the server's endpoints in one http::Routen table. Each registration returns the entry,
 * on which body check, query check, limit and long-running mark are then set. routen builds the
 * plain table, which router_mit keeps for the loopback server; heim_routen builds a second one
 * over a copy of the same state and puts a guard on it for the home network. Handlers and the
 * route lambdas get the state as an argument, so they capture none of it.
 */
#include "start/routen.hpp"

#include "agent/claude.hpp"
#include "agent/einstellungen.hpp"
#include "agent/export.hpp"
#include "agent/stoff.hpp"
#include "agent/zugaenge.hpp"
#include "familie/faecher.hpp"
#include "ferien/ferien.hpp"
#include "fern/fern.hpp"
#include "fern/heimnetz.hpp"
#include "fern/koppeln.hpp"
#include "fern/waechter.hpp"
#include "ki/ki_einstellungen.hpp"
#include "familie/kinder.hpp"
#include "familie/laender.hpp"
#include "familie/pin.hpp"
#include "familie/pruefungen.hpp"
#include "http/seiten.hpp"
#include "start/status.hpp"
#include "vorfuehrung/vorfuehrung.hpp"
#include "update/update.hpp"
#include "familie/uebersicht.hpp"
#include "karten/vokabeln.hpp"
#include "karten/vokabeln_abfrage.hpp"
#include "karten/vokabeln_import.hpp"
#include "mcp/endpunkt.hpp"
#include "mcp/katalog.hpp"
#include "quellen/quellen.hpp"
#include "store/db.hpp"
#include "store/hilfen.hpp"
#include "uebungen/antworten.hpp"
#include "uebungen/uebung_erzeugen.hpp"
#include "uebungen/uebungen.hpp"

using http::Koerper;

// Leaves no route out: whatever routen registers exists on the home network too, and nothing here
// filters it. Whoever adds a route there must therefore also think of what the guard does with it.
std::shared_ptr<const http::Routen> heim_routen(const Zustand& z) {
  auto r = std::make_shared<http::Routen>(routen(z));
  // Turns an agent access into the key type the guard works with; no access gives nullopt. The
  // heimnetz flag is only passed on: an access without it still yields a key here, and weighing it
  // is left to the guard.
  fern::SchluesselPruefung pruefen = [](const Zustand& z, const http::Anfrage& a) -> std::optional<fern::Schluessel> {
    auto zg = agent::zugang(z, a);
    if (!zg) return std::nullopt;
    return fern::Schluessel{zg->id, zg->kennung, zg->heimnetz};
  };
  // The guard lives on in the table after this function returns, so pruefen is captured by value;
  // a reference would dangle. It has to be set here, because callers get the table as const.
  r->waechter_setzen([pruefen](const Zustand& z, http::Anfrage& a, bool darf_warten) {
    return fern::waechter(z, a, pruefen, darf_warten);
  });
  return r;
}

// One line per route. Matching does not depend on the order: no literal
// segment stands beside a parameter at the same position.
http::Routen routen(Zustand z) {
  // z is moved from after this line and must not be used below. The z inside the lambdas is their
  // own parameter.
  http::Routen r(std::move(z));
  r.get("/", ui).versuch = ui_sofort;
  r.get("/assets/fonts/{name}", schrift).sofort = true;
  r.get("/favicon.ico", symbol).sofort = true;
  r.get("/api/status", status_route);
  r.get("/api/ping", fern::ping).sofort = true;
  r.get("/koppeln", fern::koppeln_seite);
  {
    // Open to every device on the home network: a pairing body is a few dozen bytes.
    auto& k = r.post("/api/koppeln", fern::koppeln, Koerper::json_satz);
    k.passt = fern::koppeln_passt;
    k.limit = http::LIMIT_OFFEN;
  }
  r.get("/api/fern", fern::uebersicht);
  // heim_routen is handed over as a function, not as a finished table. It calls routen itself, so
  // building the home table while this one is being registered would recurse without end.
  r.put("/api/fern",
        [](const Zustand& z, const http::Anfrage& a) { return fern::schalten(z, a, heim_routen); },
        Koerper::json_satz).passt = fern::an_passt;
  r.post("/api/fern/code", fern::neuer_code);
  r.del("/api/fern/geraete/{id}", fern::geraet_entfernen);
  r.put("/api/einstellungen/ki",
        [](const Zustand& z, const http::Anfrage& a) {
          // Saving comes before the status is built, so the answer already shows the new settings.
          // If saving throws, no status is sent.
          ki_einstellen(z, a);
          return http::json_antwort(status(z, false));
        },
        Koerper::json_satz).passt = KiEinstellung::passt;
  {
    // The body check is the same one as for saving above, so a change to KiEinstellung::passt
    // affects both routes.
    auto& t = r.post("/api/einstellungen/ki/testen", ki_testen, Koerper::json_freiwillig);
    t.passt = KiEinstellung::passt;
    t.query_passt = test_art_passt;
    t.dauert_lang = true;
  }
  r.post("/api/einstellungen/ki/warnungen", ki_warnungen_route, Koerper::json_satz).passt =
      warn_anfrage_passt;
  r.put("/api/einstellungen/pin", pin_setzen, Koerper::json_satz).passt = pin_aendern_passt;
  r.post("/api/einstellungen/daten/zeigen", daten_zeigen);
  r.post("/api/einstellungen/vorfuehrung", vorfuehrung::starten, Koerper::roh);
  r.del("/api/einstellungen/vorfuehrung", vorfuehrung::beenden);
  r.post("/api/pin/pruefen", pin_pruefen, Koerper::json_satz).passt = pin_eingabe_passt;
  // No event stream from server to client: GET is refused like any method
  // the path does not have, and only POST is named as allowed.
  r.post("/mcp", mcp::http, Koerper::json_wert).versuch = mcp::sofort;
  r.get("/api/agent/info", agent::info);
  {
    auto& s = r.post("/api/agent/stoff", agent::stoff, Koerper::json_satz);
    s.passt = agent::stoff_passt;
    s.limit = agent::STOFF_KOERPER_GRENZE;
  }
  r.get("/api/einstellungen/agent", agent::uebersicht_route);
  r.post("/api/einstellungen/agent/zugang", agent::zugang_neu, Koerper::json_satz).passt =
      agent::neuer_zugang_passt;
  r.del("/api/einstellungen/agent/zugang/{id}", agent::zugang_weg);
  r.post("/api/einstellungen/agent/zugang/{id}/ersetzen", agent::zugang_ersetzen);
  r.post("/api/einstellungen/agent/zugang/{id}/pruefen",
         [](const Zustand& z, const http::Anfrage& a) {
           // Hands the MCP functions to the check as values, so the key can be tried in-process
           // through mcp::bearbeiten. The lambda is needed because the argument order differs:
           // access then message here, message then access there.
           agent::McpInnen innen{
               [](const Zustand& z, const Zugang& zg, const nlohmann::json& n) { return mcp::bearbeiten(z, n, zg); },
               mcp::erlaubte_werkzeuge};
           return agent::zugang_pruefen(z, a, innen);
         });
  r.del("/api/einstellungen/agent/hinweis", agent::hinweis_gelesen);
  r.post("/api/einstellungen/agent/claude", agent::claude_eintragen_route);
  r.post("/api/einstellungen/agent/claude-code", agent::claude_code_route);
  r.post("/api/einstellungen/agent/adapter", agent::adapter);
  r.post("/api/einstellungen/agent/anleitung", agent::anleitung);
  // The four routes under a child's vokabeln path share this query check: list, new entry, quiz
  // and file import. Those under /api/vokabeln/{id} address one entry by its own id and set no
  // query check.
  r.get("/api/kinder/{id}/vokabeln", vokabeln).query_passt = vokabel_art_passt;
  {
    auto& n = r.post("/api/kinder/{id}/vokabeln", vokabeln_neu, Koerper::json_satz);
    n.passt = neue_vokabel_passt;
    n.query_passt = vokabel_art_passt;
  }
  r.get("/api/kinder/{id}/vokabeln/abfrage", vokabeln_abfrage).query_passt = vokabel_art_passt;
  {
    // Workbooks are read two at a time (tabelle::lese_pforte); an import
    // waiting for its turn waits on a thread of the long pool, never on one
    // that ordinary requests need.
    auto& d = r.post("/api/kinder/{id}/vokabeln/datei", vokabeln_datei, Koerper::roh);
    d.query_passt = vokabel_art_passt;
    d.dauert_lang = true;
  }
  {
    // Both creating an exercise and answering one are marked as long-running, which keeps them off
    // the threads that ordinary requests need.
    auto& e = r.post("/api/uebungen", uebung_erzeugen, Koerper::json_satz);
    e.passt = neue_uebung_passt;
    e.dauert_lang = true;
    auto& a = r.post("/api/uebungen/{id}/antworten", antworten, Koerper::json_satz);
    a.passt = antwort_passt;
    a.dauert_lang = true;
  }
  r.get("/api/kinder/{id}/uebungen", uebungen);
  r.get("/api/uebungen/{id}", uebung);
  r.del("/api/uebungen/{id}", uebung_loeschen);
  r.get("/api/laender", laender);
  r.patch("/api/vokabeln/{id}", vokabel_aendern);
  r.del("/api/vokabeln/{id}", vokabel_loeschen);
  r.post("/api/vokabeln/{id}/abfrage", vokabel_abfragen, Koerper::json_satz).passt = vokabel_antwort_passt;
  r.get("/api/kinder", kinder);
  // In this table each json_satz route sets passt and no json_wert route does. For this route and
  // the others with json_wert, the table therefore names no check of the body's fields.
  r.post("/api/kinder", kind_anlegen, Koerper::json_wert);
  r.patch("/api/kinder/{id}", kind_aendern);
  r.del("/api/kinder/{id}", kind_loeschen);
  r.get("/api/kinder/{id}/uebersicht", uebersicht);
  r.get("/api/kinder/{id}/faecher", faecher);
  r.get("/api/kinder/{id}/pruefungen", pruefungen);
  r.get("/api/kinder/{id}/ferien", ferien::fuer_kind).query_passt = ferien::ferien_frage_passt;
  r.get("/api/ferien/regionen", ferien::regionen).query_passt = ferien::regionen_frage_passt;
  r.post("/api/faecher", fach_anlegen, Koerper::json_wert);
  r.patch("/api/faecher/{id}", fach_aendern);
  r.del("/api/faecher/{id}", fach_loeschen);
  r.post("/api/pruefungen", pruefung_anlegen, Koerper::json_wert);
  r.patch("/api/pruefungen/{id}", pruefung_aendern);
  r.del("/api/pruefungen/{id}", pruefung_loeschen);
  {
    auto& q = r.post("/api/quellen", quelle_hochladen, Koerper::roh);
    q.query_passt = hochladen_passt;
    q.limit = http::LIMIT_QUELLEN;
    // Pages arrive in a temporary file in the sources folder of the
    // database the upload began on, named as the intake names its own (the
    // start-up clean-up knows them); the intake renames it into place.
    q.koerper_ordner = [](const Zustand& z) {
      return quellen_ordner_anlegen(z);
    };
  }
  r.get("/api/kinder/{id}/quellen", quellen).query_passt = filter_passt;
  r.get("/api/quellen/{id}", quelle);
  r.patch("/api/quellen/{id}", quelle_aendern);
  r.del("/api/quellen/{id}", quelle_loeschen);
  r.get("/api/quellen/{id}/bild", quelle_bild);
  r.post("/api/quellen/{id}/neu", quelle_neu);
  r.post("/api/quellen/{id}/freigeben", quelle_freigeben, Koerper::json_wert);
  r.get("/api/update", update::update_status);
  r.post("/api/update/pruefen", update::update_pruefen);
  r.post("/api/update/installieren", update::update_installieren);
  r.put("/api/update/automatisch", update::update_automatisch, Koerper::json_satz).passt =
      update::automatisch_passt;
  return r;
}
