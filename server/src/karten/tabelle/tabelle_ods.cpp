// .ods: the first table of content.xml. Repeat counts of empty rows and
// cells only move the position; repeated content is handed on only as
// often as it can still matter.
#include <algorithm>
#include <cstdlib>

#include "karten/tabelle/tabelle.hpp"
#include "basis/text.hpp"

namespace tabelle {

namespace {

constexpr std::int64_t WIEDERHOLUNG_MAX = 1LL << 31;
constexpr std::size_t LEERZEICHEN_MAX = 1000;

std::int64_t wiederholung(pugi::xml_node n, const char* attribut) {
  long long w = n.attribute(attribut).as_llong(1);
  return std::clamp<long long>(w, 1, WIEDERHOLUNG_MAX);
}

// The text of a paragraph: runs, spans and links as text, <text:s> as blanks.
void absatz_text(pugi::xml_node n, std::string& aus) {
  for (pugi::xml_node k = n.first_child(); k; k = k.next_sibling()) {
    if (k.type() == pugi::node_pcdata || k.type() == pugi::node_cdata) {
      aus += k.value();
      continue;
    }
    if (k.type() != pugi::node_element) continue;
    auto name = lokaler_name(k.name());
    if (name == "s") aus.append(std::min<std::size_t>(k.attribute("text:c").as_uint(1), LEERZEICHEN_MAX), ' ');
    else if (name == "tab") aus += '\t';
    else if (name == "line-break") aus += '\n';
    else if (name != "annotation" && name != "note") absatz_text(k, aus);
  }
}

// The cell's value as text; nothing for a cell without a value.
std::optional<std::string> zellwert(pugi::xml_node c) {
  std::string_view typ = c.attribute("office:value-type").value();
  if (typ.empty()) return std::nullopt;
  if (typ == "float" || typ == "percentage" || typ == "currency") {
    const char* v = c.attribute("office:value").value();
    char* ende = nullptr;
    double x = std::strtod(v, &ende);
    if (ende != v && !*ende) return zahl_text(x);
    return std::string(v);
  }
  if (typ == "boolean") return std::string(c.attribute("office:boolean-value").value());
  if (typ == "date") return std::string(c.attribute("office:date-value").value());
  if (typ == "time") return std::string(c.attribute("office:time-value").value());
  if (auto sv = c.attribute("office:string-value")) return std::string(sv.value());
  std::string aus;
  bool erster = true;
  for (pugi::xml_node p = c.first_child(); p; p = p.next_sibling()) {
    if (lokaler_name(p.name()) != "p") continue;
    if (!erster) aus += '\n';
    erster = false;
    absatz_text(p, aus);
  }
  return aus;
}

struct Leser {
  Sammler& s;
  std::int64_t zeile = 0;

  void zeile_lesen(pugi::xml_node row) {
    std::int64_t wiederholt = wiederholung(row, "table:number-rows-repeated");
    // The row's cells once; each with its column and value.
    std::vector<std::pair<std::int64_t, std::string>> zellen;
    std::int64_t spalte = 0;
    for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
      auto name = lokaler_name(c.name());
      if (name != "table-cell" && name != "covered-table-cell") continue;
      std::int64_t n = wiederholung(c, "table:number-columns-repeated");
      if (auto wert = zellwert(c)) {
        // Only the two leftmost cells of a row are ever used; in its cell
        // form a repeated value is cheap to hand on many times.
        const std::string form = zellform(*wert);
        for (std::int64_t k = 0; k < std::min<std::int64_t>(n, 2); ++k) zellen.emplace_back(spalte + k, form);
      }
      spalte += n;
      if (zellen.size() >= 2 && spalte > zellen[1].first) break;
    }
    if (zellen.empty()) {
      zeile += wiederholt;
      return;
    }
    // A repeated row of blank texts still marks the used range, once is enough.
    bool inhalt = std::any_of(zellen.begin(), zellen.end(), [](const auto& z) { return !text::ist_leer(z.second); });
    const std::int64_t mal = inhalt ? wiederholt : 1;
    for (std::int64_t k = 0; k < mal && !s.voll(); ++k) {
      for (const auto& [sp, wert] : zellen) s.zelle(zeile + k, sp, wert);
    }
    zeile += wiederholt;
  }

  void gruppe_lesen(pugi::xml_node n) {
    for (pugi::xml_node k = n.first_child(); k && !s.voll(); k = k.next_sibling()) {
      auto name = lokaler_name(k.name());
      if (name == "table-row") zeile_lesen(k);
      else if (name == "table-header-rows" || name == "table-row-group" || name == "table-rows") gruppe_lesen(k);
    }
  }
};

}  // namespace

Ergebnis ods_lesen(const Zip& zip, Sammler& s) {
  // The whole document is its sheet list: it must parse to open.
  std::optional<std::string> inhalt;
  pugi::xml_document dok;
  beim_oeffnen([&] {
    inhalt = zip.lesen("content.xml");
    if (!inhalt) throw Kaputt{};
    xml_laden(dok, *inhalt);
  });
  pugi::xml_node mappe = kind(kind(kind(dok, "document-content"), "body"), "spreadsheet");
  if (!mappe) return Ergebnis::NichtErkannt;  // another OpenDocument kind
  pugi::xml_node tabelle = kind(mappe, "table");
  if (!tabelle) return Ergebnis::KeineTabelle;
  Leser{s}.gruppe_lesen(tabelle);
  return Ergebnis::Gelesen;
}

}  // namespace tabelle
