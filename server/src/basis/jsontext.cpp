#include "basis/jsontext.hpp"

#include <string>
#include <utility>
#include <vector>

namespace jsontext {

namespace {

// Memory of one heap block as the allocator hands it out: the request and
// its header, in steps of 16 bytes, at least 32.
constexpr std::size_t block(std::size_t n) { return n + 8 <= 32 ? 32 : (n + 8 + 15) / 16 * 16; }

// What a value's own heap parts take beyond its slot in the parent.
constexpr std::size_t OBJEKT = block(sizeof(json::object_t));
constexpr std::size_t FELD = block(sizeof(json::array_t));
constexpr std::size_t TEXT = block(sizeof(json::string_t));
// A member of an object: the tree node with its key and value.
constexpr std::size_t MITGLIED = block(32 + sizeof(json::string_t) + sizeof(json));
// An element of an array: its slot, doubled for the room a growing array
// keeps ahead.
constexpr std::size_t ELEMENT = 2 * sizeof(json);

std::size_t text_kosten(const std::string& t) {
  // short texts live inside the string object
  return t.capacity() > 15 ? block(t.capacity() + 1) : 0;
}

// Builds the value from the parser's events, as the library's own builder
// does, and counts the nesting depth and what the value takes in memory.
// The library's builder with a callback (the usual way to stop deep
// nesting) searches the parent container at every closing bracket, which
// makes a long array of small objects cost quadratic time; this one does
// constant work per event.
class Bauer {
 public:
  Bauer(Gelesen& g, bool doppelte_suchen, const Speicher* speicher)
      : g_(g), doppelte_suchen_(doppelte_suchen), speicher_(speicher) {}

  bool null() { return wert(nullptr, 0); }
  bool boolean(bool b) { return wert(b, 0); }
  bool number_integer(json::number_integer_t n) { return wert(n, 0); }
  bool number_unsigned(json::number_unsigned_t n) { return wert(n, 0); }
  bool number_float(json::number_float_t n, const json::string_t&) { return wert(n, 0); }
  bool string(json::string_t& t) {
    // The text is taken from the reader's buffer instead of copied; a long
    // one is cut to its size first, so it costs what it holds.
    if (t.capacity() > 4096 && t.capacity() - t.size() > t.size() / 4) t.shrink_to_fit();
    const std::size_t kosten = TEXT + text_kosten(t);
    return wert(std::move(t), kosten);
  }
  bool binary(json::binary_t&) { return false; }  // JSON text has none

  bool start_object(std::size_t) { return oeffnen(json::value_t::object, OBJEKT); }
  bool start_array(std::size_t) { return oeffnen(json::value_t::array, FELD); }
  bool end_object() { return schliessen(); }
  bool end_array() { return schliessen(); }

  bool key(json::string_t& k) {
    if (!buchen(MITGLIED + text_kosten(k))) return false;
    auto& objekt = stapel_.back()->get_ref<json::object_t&>();
    auto [it, neu] = objekt.try_emplace(std::move(k));
    // a key given twice keeps its last value, as the library reads it
    if (!neu && doppelte_suchen_) g_.doppelt = true;
    mitglied_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    g_.fehler = e.what();
    return false;
  }

  json ergebnis() { return std::move(wurzel_); }

 private:
  template <class W>
  bool wert(W&& w, std::size_t kosten) {
    return ablegen(std::forward<W>(w), kosten) != nullptr;
  }

  // Puts a value where the parser stands: the root, the open array, or the
  // member whose key came last.
  template <class W>
  json* ablegen(W&& w, std::size_t kosten) {
    if (stapel_.empty()) {
      if (!buchen(kosten)) return nullptr;
      wurzel_ = json(std::forward<W>(w));
      return &wurzel_;
    }
    json& oben = *stapel_.back();
    if (oben.is_array()) {
      if (!buchen(kosten + ELEMENT)) return nullptr;
      auto& feld = oben.get_ref<json::array_t&>();
      feld.emplace_back(std::forward<W>(w));
      return &feld.back();
    }
    if (!buchen(kosten)) return nullptr;
    *mitglied_ = json(std::forward<W>(w));
    return mitglied_;
  }

  bool oeffnen(json::value_t art, std::size_t kosten) {
    if (stapel_.size() >= static_cast<std::size_t>(MAX_TIEFE)) {
      g_.fehler = "nesting deeper than " + std::to_string(MAX_TIEFE) + " levels";
      return false;
    }
    json* neu = ablegen(art, kosten);
    if (!neu) return false;
    stapel_.push_back(neu);
    return true;
  }

  bool schliessen() {
    stapel_.pop_back();
    return true;
  }

  // Counts `n` more bytes of the value; past each step of the budget the
  // caller is asked for more.
  bool buchen(std::size_t n) {
    g_.groesse += n;
    if (!speicher_) return true;
    while (g_.groesse > g_.gebucht) {
      if (!(*speicher_)(SPEICHER_SCHRITT)) {
        g_.zu_gross = true;
        return false;
      }
      g_.gebucht += SPEICHER_SCHRITT;
    }
    return true;
  }

  Gelesen& g_;
  const bool doppelte_suchen_;
  const Speicher* speicher_;
  json wurzel_;
  std::vector<json*> stapel_;  // the open arrays and objects, innermost last
  json* mitglied_ = nullptr;   // the member whose key came last
};

Gelesen parsen(std::string_view text, bool doppelte_suchen, const Speicher* speicher) {
  Gelesen g;
  Bauer bauer(g, doppelte_suchen, speicher);
  bool gut = false;
  try {
    gut = json::sax_parse(text.begin(), text.end(), &bauer, json::input_format_t::json, true);
  } catch (const json::exception& e) {
    g.fehler = e.what();
  }
  if (gut) g.wert = bauer.ergebnis();
  else if (g.fehler.empty()) g.fehler = "the value is too large";
  return g;
}

}  // namespace

Gelesen lesen_genau(std::string_view text, const Speicher* speicher) { return parsen(text, true, speicher); }

std::optional<json> lesen(std::string_view text) { return parsen(text, false, nullptr).wert; }

Gelesen lesen_mit_grund(std::string_view text, const Speicher* speicher) { return parsen(text, false, speicher); }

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
