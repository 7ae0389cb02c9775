// .xlsx: SpreadsheetML parts inside the zip. Elements are matched by local
// name so that the strict variant's namespaces read the same.
#include <charconv>
#include <cctype>
#include <cstdlib>

#include "karten/tabelle/tabelle.hpp"
#include "basis/text.hpp"
#include "basis/zahl.hpp"

namespace tabelle {

namespace {

// Decodes the "_xHHHH_" escapes of SpreadsheetML strings.
std::string entschluesseln(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string aus;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned wert = 0;
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      auto [ende, fehler] = std::from_chars(s.data() + i + 2, s.data() + i + 6, wert, 16);
      if (fehler == std::errc() && ende == s.data() + i + 6 && wert != 0 && (wert < 0xD800 || wert > 0xDFFF)) {
        text::anhaengen(aus, wert);
        i += 6;
        continue;
      }
    }
    aus += s[i];
  }
  return aus;
}

// The text of an <si> or <is>: its <t>, or the <t> of its runs; phonetic
// runs (<rPh>) are not part of the text.
std::string string_text(pugi::xml_node n) {
  std::string aus;
  for (pugi::xml_node k = n.first_child(); k; k = k.next_sibling()) {
    auto name = lokaler_name(k.name());
    if (name == "t") aus += k.text().get();
    else if (name == "r") aus += kind(k, "t").text().get();
  }
  return entschluesseln(aus);
}

// "AB12" -> column 27 (0-based) and row 11; false when it is not a reference.
bool bezug_lesen(std::string_view r, std::int64_t& spalte, std::int64_t& zeile) {
  std::size_t i = 0;
  std::int64_t s = 0;
  while (i < r.size() && r[i] >= 'A' && r[i] <= 'Z' && i < 4) s = s * 26 + (r[i++] - 'A' + 1);
  if (i == 0) return false;
  auto z = zahl::ganz_lesen(r.substr(i));
  if (!z || *z < 1 || r[i] == '+' || r[i] == '-') return false;
  spalte = s - 1;
  zeile = *z - 1;
  return true;
}

std::string zellwert(pugi::xml_node c, const std::vector<std::string>& sst) {
  std::string_view typ = c.attribute("t").value();
  const char* v = kind(c, "v").text().get();
  if (typ == "s") {
    std::string_view sv = v;
    while (!sv.empty() && std::isspace(static_cast<unsigned char>(sv.front()))) sv.remove_prefix(1);
    auto i = zahl::natuerlich_lesen(sv);
    if (!i || *i >= sst.size()) throw Kaputt{};
    return sst[*i];
  }
  if (typ == "inlineStr") return string_text(kind(c, "is"));
  if (typ == "str") return entschluesseln(v);
  if (typ == "b") return std::string_view(v) == "1" ? "true" : "false";
  if (typ == "e" || typ == "d") return v;
  std::string_view sv = v;
  double x = 0;
  auto [ende, fehler] = std::from_chars(sv.data(), sv.data() + sv.size(), x);
  if (fehler == std::errc() && ende == sv.data() + sv.size() && !sv.empty()) return zahl_text(x);
  return std::string(sv);
}

}  // namespace

Ergebnis xlsx_lesen(const Zip& zip, const std::string& mappe, Sammler& s) {
  std::optional<std::string> inhalt;
  pugi::xml_document dok;
  beim_oeffnen([&] {
    inhalt = zip.lesen(mappe);
    if (!inhalt) throw Kaputt{};
    xml_laden(dok, *inhalt);
  });
  pugi::xml_node wurzel = kind(dok, "workbook");
  if (!wurzel) return Ergebnis::NichtErkannt;  // some other OOXML document
  pugi::xml_node blatt = kind(kind(wurzel, "sheets"), "sheet");
  if (!blatt) return Ergebnis::KeineTabelle;
  std::string id;
  for (pugi::xml_attribute a = blatt.first_attribute(); a; a = a.next_attribute())
    if (lokaler_name(a.name()) == "id") id = a.value();
  const std::string basis = ordner_von(mappe), rels = rels_von(mappe);
  auto pfad = beziehung(zip, rels, basis, id);
  if (!pfad) throw Kaputt{};

  std::vector<std::string> sst;
  if (auto sst_pfad = beziehung(zip, rels, basis, "", "/sharedStrings")) {
    if (auto sst_xml = zip.lesen(*sst_pfad)) {
      pugi::xml_document d;
      xml_laden(d, *sst_xml);
      for (pugi::xml_node si = kind(d, "sst").first_child(); si; si = si.next_sibling())
        if (lokaler_name(si.name()) == "si") sst.push_back(string_text(si));
    }
  }

  auto blatt_xml = zip.lesen(*pfad);
  if (!blatt_xml) throw Kaputt{};  // also a chart sheet's missing worksheet
  pugi::xml_document d;
  xml_laden(d, *blatt_xml);
  pugi::xml_node daten = kind(kind(d, "worksheet"), "sheetData");
  if (!kind(d, "worksheet")) throw Kaputt{};
  std::int64_t zeile = -1;
  for (pugi::xml_node row = daten.first_child(); row && !s.voll(); row = row.next_sibling()) {
    if (lokaler_name(row.name()) != "row") continue;
    std::int64_t r = row.attribute("r").as_llong(0);
    zeile = r >= 1 ? r - 1 : zeile + 1;
    std::int64_t spalte = -1;
    for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
      if (lokaler_name(c.name()) != "c") continue;
      std::int64_t sp = 0, zl = 0;
      if (bezug_lesen(c.attribute("r").value(), sp, zl)) spalte = sp;
      else ++spalte;
      if (!kind(c, "v") && !kind(c, "is")) continue;  // formatting only
      s.zelle(zeile, spalte, zellwert(c, sst));
    }
  }
  return Ergebnis::Gelesen;
}

}  // namespace tabelle
