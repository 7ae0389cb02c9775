#include "routen.hpp"

#include "fern.hpp"

using http::Koerper;

// One line per route. Matching does not depend on the order: no literal
// segment stands beside a parameter at the same position.
http::Routen routen(Zustand z) {
  http::Routen r(std::move(z));
  r.get("/api/ping", fern::ping);
  return r;
}
