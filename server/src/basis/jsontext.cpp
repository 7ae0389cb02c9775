#include "basis/jsontext.hpp"

#include <set>
#include <string>
#include <vector>

namespace jsontext {

namespace {
struct ZuTief {};
}  // namespace

Gelesen lesen_genau(std::string_view text) {
  Gelesen g;
  std::vector<std::set<std::string>> schluessel;
  auto rueckruf = [&](int tiefe, json::parse_event_t ereignis, json& wert) -> bool {
    switch (ereignis) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (tiefe >= MAX_TIEFE) throw ZuTief{};
        if (ereignis == json::parse_event_t::object_start) schluessel.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!schluessel.empty()) schluessel.pop_back();
        break;
      case json::parse_event_t::key:
        if (!schluessel.empty() && !schluessel.back().insert(wert.get<std::string>()).second)
          g.doppelt = true;
        break;
      default:
        break;
    }
    return true;
  };
  try {
    g.wert = json::parse(text.begin(), text.end(), rueckruf, true);
  } catch (const ZuTief&) {
    g.wert.reset();
    g.fehler = "nesting deeper than " + std::to_string(MAX_TIEFE) + " levels";
  } catch (const json::exception& e) {
    g.wert.reset();
    g.fehler = e.what();
  }
  return g;
}

std::optional<json> lesen(std::string_view text) { return lesen_genau(text).wert; }

std::string schreiben(const json& wert) {
  return wert.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string schreiben_schoen(const json& wert) {
  return wert.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace jsontext
