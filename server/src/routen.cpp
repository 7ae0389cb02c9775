#include "routen.hpp"

#include "fern.hpp"
#include "vokabeln.hpp"
#include "vokabeln_abfrage.hpp"
#include "vokabeln_import.hpp"

using http::Koerper;

// One line per route. Matching does not depend on the order: no literal
// segment stands beside a parameter at the same position.
http::Routen routen(Zustand z) {
  http::Routen r(std::move(z));
  r.get("/api/ping", fern::ping);
  r.get("/api/kinder/{id}/vokabeln", vokabeln).query_passt = vokabel_art_passt;
  { auto& n = r.post("/api/kinder/{id}/vokabeln", vokabeln_neu, Koerper::json_satz); n.passt = neue_vokabel_passt; n.query_passt = vokabel_art_passt; }
  r.get("/api/kinder/{id}/vokabeln/abfrage", vokabeln_abfrage).query_passt = vokabel_art_passt;
  r.post("/api/kinder/{id}/vokabeln/datei", vokabeln_datei, Koerper::roh).query_passt = vokabel_art_passt;
  r.patch("/api/vokabeln/{id}", vokabel_aendern);
  r.del("/api/vokabeln/{id}", vokabel_loeschen);
  r.post("/api/vokabeln/{id}/abfrage", vokabel_abfragen, Koerper::json_satz).passt = vokabel_antwort_passt;
  return r;
}
