/*
 * Turns a JSON value into a new source page: the record is read, child and subject are looked up,
 * then title and bytes go to the shared intake. Errors of form are thrown as Lesefehler inside the
 * reading functions and end in stoff_lesen as none; refusals over content leave stoff_anlegen as
 * store::Fehler. Both routes use the same two queries for children and subjects, and both demand a
 * right before running them.
 */
#include "agent/stoff.hpp"

#include <sodium.h>

#include "agent/zugaenge.hpp"
#include "basis/jsontext.hpp"
#include "basis/text.hpp"
#include "quellen/aufnahme.hpp"
#include "store/store.hpp"

namespace agent {

namespace {

// Archived children are missing here, so they are neither listed nor addressable; the order by id
// decides which of two equal names is found.
const char* const KINDER_SQL =
    "SELECT id,name,schulstufe,farbe,thema,modus,land,region FROM kinder WHERE archiviert=0 ORDER BY id";
const char* const FAECHER_SQL = "SELECT id,name,farbe,mit_bild,aktiv FROM faecher WHERE kind_id=? ORDER BY sortierung,name";

std::int64_t id_von(const json& zeile) { return jsontext::zahl_feld(zeile, "id").value_or(0); }

// The record as an object (an object itself is not copied: it may hold a
// large file); an array carries the values in field order.
const json* als_objekt(const json& w, std::initializer_list<const char*> felder, json& kopie) {
  if (w.is_object()) return &w;
  // A short array leaves the trailing fields absent, a longer one is refused: ["Mia", null,
  // "Brüche"] sets kind, fach and titel.
  if (!w.is_array() || w.size() > felder.size()) return nullptr;
  json o = json::object();
  std::size_t i = 0;
  for (const char* f : felder) {
    if (i < w.size()) o[f] = w[i];
    ++i;
  }
  // The result points to the caller's kopie, which must outlive it.
  kopie = std::move(o);
  return &kopie;
}

const char* art(const json& w) {
  switch (w.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a number";
  }
}

// A reading error names the field and what was found there.
struct Lesefehler {
  std::string text;
};

[[noreturn]] void falsch(const std::string& feld, const json& gefunden, const char* erwartet) {
  throw Lesefehler{"invalid type for `" + feld + "`: " + art(gefunden) + ", expected " + erwartet};
}

// An optional text field: absent or null → none; another type → an error.
void optional_text(const json& o, const char* name, std::optional<std::string>& aus) {
  const json* f = jsontext::feld(o, name);
  if (!f || f->is_null()) return;
  if (!f->is_string()) falsch(name, *f, "a string");
  aus = f->get<std::string>();
}

Datei datei_lesen(const json& w) {
  json kopie;
  const json* o = als_objekt(w, {"name", "inhalt"}, kopie);
  if (!o) falsch("datei", w, "an object");
  Datei d;
  // Both fields are required, and null counts as a wrong type here, unlike in the optional fields
  // of the record.
  for (auto [feld, ziel] : {std::pair{"name", &d.name}, std::pair{"inhalt", &d.inhalt}}) {
    const json* f = jsontext::feld(*o, feld);
    if (!f) throw Lesefehler{std::string("missing field `datei.") + feld + "`"};
    if (!f->is_string()) falsch(std::string("datei.") + feld, *f, "a string");
    *ziel = f->get<std::string>();
  }
  return d;
}

NeuerStoff lesen(const json& wert) {
  json kopie;
  const json* o = als_objekt(wert, {"kind", "fach", "titel", "text", "datei"}, kopie);
  if (!o) falsch("stoff", wert, "an object");
  const json* kind = jsontext::feld(*o, "kind");
  if (!kind) throw Lesefehler{"missing field `kind`"};
  NeuerStoff s;
  // Any type passes, even null; ziel_finden decides what it names.
  s.kind = *kind;
  optional_text(*o, "fach", s.fach);
  optional_text(*o, "titel", s.titel);
  optional_text(*o, "text", s.text);
  if (const json* datei = jsontext::feld(*o, "datei"); datei && !datei->is_null()) s.datei = datei_lesen(*datei);
  return s;
}

struct Ziel {
  std::int64_t kind = 0;
  std::optional<std::int64_t> fach;
};

Ziel ziel_finden(db::Verbindung& v, const NeuerStoff& s) {
  json kinder = store::zeilen(v, KINDER_SQL);
  const json* kind = nullptr;
  if (s.kind.is_number_integer()) {
    // a number beyond signed 64 bits names no child
    if (const auto gesucht = jsontext::zahl_wert(s.kind)) {
      for (const auto& k : kinder)
        if (jsontext::zahl_feld(k, "id") == gesucht) {
          kind = &k;
          break;
        }
    }
  } else if (s.kind.is_string()) {
    const std::string gesucht = text::trim(s.kind.get<std::string>());
    for (const auto& k : kinder)
      if (auto n = jsontext::text_feld(k, "name"); n && name_gleich(*n, gesucht)) {
        kind = &k;
        break;
      }
  }
  // With exactly one child that is not archived, a kind that matches nothing still means that
  // child; with none or several it is refused.
  if (!kind && kinder.size() == 1) kind = &kinder[0];
  if (!kind) throw store::Fehler::ungueltig("Kind nicht gefunden. GET /api/agent/info nennt die Namen.");

  Ziel z;
  z.kind = id_von(*kind);
  // A blank subject means no subject, but a name that matches nothing is refused rather than
  // dropped.
  if (s.fach && !text::ist_leer(*s.fach)) {
    const std::string gesucht = text::trim(*s.fach);
    for (const auto& f : store::zeilen(v, FAECHER_SQL, z.kind))
      if (auto n = jsontext::text_feld(f, "name"); n && name_gleich(*n, gesucht)) {
        z.fach = id_von(f);
        break;
      }
    if (!z.fach) throw store::Fehler::ungueltig("Fach „" + *s.fach + "“ gibt es bei diesem Kind nicht.");
  }
  return z;
}

}  // namespace

std::optional<NeuerStoff> stoff_lesen(const json& wert, std::string* fehler) {
  try {
    return lesen(wert);
  } catch (const Lesefehler& f) {
    if (fehler) *fehler = f.text;
    return std::nullopt;
  }
}

bool stoff_passt(const json& wert) { return stoff_lesen(wert).has_value(); }

// Folding A to Z changes no length, so unequal sizes settle it at once. "MATHE" equals "mathe",
// but "Ä" and "ä" differ because their bytes are compared as they are.
bool name_gleich(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string titel_bereinigen(const std::optional<std::string>& titel) {
  std::string aus;
  for (char c : titel.value_or("Vom Agenten"))
    if (c != '/' && c != ':' && c != '\\') aus += c;
  // Cut after the removal, so dropped characters do not count towards the 60: "Teil 1: a/b"
  // becomes "Teil 1 ab".
  return text::anfang(aus, 60);
}

std::optional<std::string> base64_lesen(std::string_view t) {
  // Four characters give three bytes and the extra three cover an incomplete last group: 10
  // characters reserve 9 bytes, and laenge later trims the rest.
  std::string aus(t.size() / 4 * 3 + 3, '\0');
  std::size_t laenge = 0;
  const char* ende = nullptr;
  if (sodium_init() < 0) return std::nullopt;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(aus.data()), aus.size(), t.data(), t.size(), nullptr,
                        &laenge, &ende, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // With an end pointer given, the decoder stops at a foreign character and still reports success:
  // "QUJD!" yields three bytes with ende at "!". This comparison is what rejects it.
  if (ende != t.data() + t.size()) return std::nullopt;
  aus.resize(laenge);
  return aus;
}

std::optional<std::string> endung(std::string_view name) {
  // "a.b/c.tar.gz" gives "gz"; "a.b/c" gives none because the folder is cut off first.
  auto schraeg = name.find_last_of('/');
  std::string_view letzte = schraeg == std::string_view::npos ? name : name.substr(schraeg + 1);
  auto punkt = letzte.find_last_of('.');
  if (punkt == std::string_view::npos || punkt == 0) return std::nullopt;
  return std::string(letzte.substr(punkt + 1));
}

json stoff_anlegen(const Zustand& z, const NeuerStoff& s) {
  const Ziel ziel = mit(z, [&](db::Verbindung& v) { return ziel_finden(v, s); });
  const std::string titel = titel_bereinigen(s.titel);
  std::string dateiname;
  std::string inhalt;
  // Text wins when both are sent; blank text counts as absent and lets the file through.
  if (s.text && !text::ist_leer(*s.text)) {
    dateiname = titel + ".txt";
    inhalt = *s.text;
  } else if (s.datei) {
    auto bytes = base64_lesen(text::trim(s.datei->inhalt));
    if (!bytes) throw store::Fehler::ungueltig("Datei: base64 ungültig.");
    // Measured on the decoded bytes, not on the longer Base64 text.
    if (bytes->size() > STOFF_DATEI_GRENZE) throw store::Fehler::ungueltig("Die Datei ist größer als 20 MB.");
    auto ext = endung(s.datei->name);
    // Of the name sent along, the extension alone is used; it holds no "/" because endung looks
    // behind the last one.
    dateiname = titel + "." + ext.value_or("");
    inhalt = std::move(*bytes);
  } else {
    throw store::Fehler::ungueltig("Bitte „text“ oder „datei“ mitschicken.");
  }
  return quelle_aufnehmen(z, ziel.kind, ziel.fach, std::nullopt, dateiname, inhalt);
}

http::Antwort info(const Zustand& z, const http::Anfrage& a) {
  // Called for its exception: without the right, no child is read.
  zugang_mit_recht(z, a, "read");
  json kinder = mit(z, [](db::Verbindung& v) {
    json aus = json::array();
    for (const auto& k : store::zeilen(v, KINDER_SQL)) {
      json faecher = json::array();
      // A stored 0 hides a subject from this list; ziel_finden does not make that distinction.
      for (const auto& f : store::zeilen(v, FAECHER_SQL, id_von(k)))
        if (jsontext::zahl_feld(f, "aktiv") != 0) faecher.push_back(f["name"]);
      aus.push_back({{"faecher", std::move(faecher)}, {"name", k["name"]}});
    }
    return aus;
  });
  return http::json_antwort({{"kinder", std::move(kinder)}});
}

http::Antwort stoff(const Zustand& z, const http::Anfrage& a) {
  // The body was read and checked by the route before any key is looked at.
  auto s = stoff_lesen(a.daten);
  if (!s) return http::text_antwort(422, "JSON passt nicht zur Anfrage");
  zugang_mit_recht(z, a, "material.write");
  return http::json_antwort(stoff_anlegen(z, *s));
}

}  // namespace agent
