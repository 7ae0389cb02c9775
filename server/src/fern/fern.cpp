#include "fern/fern.hpp"

namespace fern {

http::Antwort ping(const Zustand&, const http::Anfrage&) {
  return http::json_antwort({{"merkwerk", true}});
}

}  // namespace fern
