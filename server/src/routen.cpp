#include "routen.hpp"

#include "fern.hpp"
#include "seiten.hpp"

using http::Koerper;

// One line per route. Matching does not depend on the order: no literal
// segment stands beside a parameter at the same position.
http::Routen routen(Zustand z) {
  http::Routen r(std::move(z));
  r.get("/", ui);
  r.get("/assets/fonts/{name}", schrift);
  r.get("/api/ping", fern::ping);
  // The MCP endpoint offers no event stream from the server: GET is refused.
  r.get("/mcp", [](const Zustand&, const http::Anfrage&) { return http::leer(405); });
  return r;
}
