#include "routen.hpp"

#include "fern.hpp"
#include "ki_einstellungen.hpp"
#include "seiten.hpp"
#include "status.hpp"

using http::Koerper;

// One line per route. Matching does not depend on the order: no literal
// segment stands beside a parameter at the same position.
http::Routen routen(Zustand z) {
  http::Routen r(std::move(z));
  r.get("/", ui);
  r.get("/assets/fonts/{name}", schrift);
  r.get("/api/status", status_route);
  r.get("/api/ping", fern::ping);
  r.put("/api/einstellungen/ki", ki_einstellen, Koerper::json_satz).passt = KiEinstellung::passt;
  {
    auto& t = r.post("/api/einstellungen/ki/testen", ki_testen, Koerper::json_freiwillig);
    t.passt = KiEinstellung::passt;
    t.query_passt = test_art_passt;
  }
  r.post("/api/einstellungen/ki/warnungen", ki_warnungen_route, Koerper::json_satz).passt =
      warn_anfrage_passt;
  // The MCP endpoint offers no event stream from the server: GET is refused.
  r.get("/mcp", [](const Zustand&, const http::Anfrage&) { return http::leer(405); });
  return r;
}
