#include "basis/jsontext.hpp"

#include <set>
#include <string>
#include <vector>

namespace jsontext {

namespace {
struct ZuTief {};
}  // namespace

namespace {

// Keeping every object's keys to find a second one costs allocations; only
// the readers that ask for it pay for it.
Gelesen parsen(std::string_view text, bool doppelte_suchen) {
  Gelesen g;
  std::vector<std::set<std::string>> schluessel;
  auto rueckruf = [&](int tiefe, json::parse_event_t ereignis, json& wert) -> bool {
    switch (ereignis) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (tiefe >= MAX_TIEFE) throw ZuTief{};
        if (doppelte_suchen && ereignis == json::parse_event_t::object_start) schluessel.emplace_back();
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

}  // namespace

Gelesen lesen_genau(std::string_view text) { return parsen(text, true); }

std::optional<json> lesen(std::string_view text) { return parsen(text, false).wert; }

Gelesen lesen_mit_grund(std::string_view text) { return parsen(text, false); }

std::string schreiben(const json& wert) {
  return wert.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string schreiben_schoen(const json& wert) {
  return wert.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace jsontext

namespace jsontext {

const json* feld(const json& j, std::string_view name) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(name);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> text_feld(const json& j, std::string_view name) {
  const json* f = feld(j, name);
  if (!f || !f->is_string()) return std::nullopt;
  return f->get<std::string>();
}

std::optional<std::int64_t> zahl_wert(const json& w) {
  if (!w.is_number_integer()) return std::nullopt;
  // is_number_integer() also holds for unsigned values beyond INT64_MAX
  if (w.is_number_unsigned() && w.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return w.get<std::int64_t>();
}

std::optional<std::int64_t> zahl_feld(const json& j, std::string_view name) {
  const json* f = feld(j, name);
  return f ? zahl_wert(*f) : std::nullopt;
}

std::optional<bool> wahr_feld(const json& j, std::string_view name) {
  const json* f = feld(j, name);
  if (!f || !f->is_boolean()) return std::nullopt;
  return f->get<bool>();
}

bool text_oder_null(const json& j, std::string_view name) {
  const json* f = feld(j, name);
  return !f || f->is_null() || f->is_string();
}

}  // namespace jsontext
