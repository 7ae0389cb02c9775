/*
 * Decides which provider, model and key an AI request uses, and prices and records the requests
 * that succeed. ki_aufruf builds the settings from the database with ki_einstellung and hands them
 * to ki_aufruf_mit, which runs ki::aufruf and then writes the usage row in a separate locked step.
 * Key lookups try the key store first and a developer's file after it, and the same lookups choose
 * the default provider. ki_status gathers the same settings, key sources and usage into one object
 * without showing a key.
 */
#include "ki/ki.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>

#include <openssl/evp.h>


#include "store/hilfen.hpp"
#include "basis/datei.hpp"
#include "basis/konfiguration.hpp"
#include "basis/protokoll.hpp"
#include "geheim/schluesselbund.hpp"
#include "store/store.hpp"
#include "basis/text.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace ki {

namespace {

constexpr const char* HAIKU = "claude-haiku-5-5";

std::string konto(const std::string& anbieter) { return "ki-" + anbieter; }

// Plain key files of earlier versions in the data folder. Only these three
// providers ever had one; the relay needs no key.
std::optional<std::string> alte_datei(const std::string& anbieter) {
  // The result also steers the callers: without a file name, gespeichert skips the takeover and
  // schluessel_speichern skips the removal.
  if (anbieter == "anthropic") return "ki.key";
  if (anbieter == "openai") return "ki-openai.key";
  if (anbieter == "agent") return "ki-agent.key";
  return std::nullopt;
}


}  // namespace

std::string Einstellung::modell_oder_standard(const std::string& anbieter,
                                              const std::optional<std::string>& modell) {
  // A choice of blanks counts as no choice and leads to the provider's default.
  bool zaehlt = modell && !text::ist_leer(*modell);
  if (anbieter == "felsgrat") {
    // The relay accepts just these two models; another stored name falls back to Haiku. For the
    // other providers a non-blank name passes through unchanged, so a model missing from MODELLE
    // can be used there.
    if (zaehlt && (*modell == "claude-haiku-5-5" || *modell == "claude-sonnet-5-5")) return *modell;
    return HAIKU;
  }
  if (zaehlt) return *modell;
  if (anbieter == "openai") return "gpt-5-mini";
  // There is no default for a user's own server; the empty name means that none was chosen.
  if (anbieter == "agent") return "";
  return HAIKU;
}

bool anbieter_gueltig(const std::string& id) {
  for (const auto& a : ANBIETER)
    if (id == a.id) return true;
  return false;
}

std::string anzeigename(const std::string& anbieter) {
  if (anbieter == "anthropic") return "Anthropic";
  if (anbieter == "openai") return "OpenAI";
  if (anbieter == "agent") return "Dein KI-Server";
  return "Der KI-Dienst";
}

std::optional<std::string> lesen(const fs::path& pfad) {
  auto inhalt = datei::lesen(pfad);
  if (!inhalt || !text::ist_utf8(*inhalt)) return std::nullopt;
  // Trimming drops the line break that editors tend to leave at the end of a key file. An
  // unreadable, non-UTF-8 or blank file counts as no key, not as an error.
  std::string wert = text::trim(*inhalt);
  if (wert.empty()) return std::nullopt;
  return wert;
}

std::optional<fs::path> entwickler_schluessel(const std::string& anbieter) {
  if (anbieter != "anthropic") return std::nullopt;
  // read at each key lookup, like the key-store switch
  auto home = konfiguration_lesen().home;
  if (!home) return std::nullopt;
  return *home / ".felsgrat" / "merkwerk-ki.key";
}

std::optional<std::string> gespeichert(const fs::path& daten, const std::string& anbieter) {
  // The takeover comes before the read, so a key it brings into the store is found by this same
  // lookup. A lookup can therefore change stored data and is not a pure read.
  if (auto alt = alte_datei(anbieter))
    schluesselbund::alte_datei_uebernehmen(daten, daten / *alt, konto(anbieter));
  return schluesselbund::lesen(daten, konto(anbieter));
}

std::optional<std::string> schluessel_fuer(const fs::path& daten, const Einstellung& e) {
  // The first source that has a key wins: typed in, then stored, then the developer's file. A
  // typed key is returned as it was entered, and the key store is not touched for it.
  if (e.schluessel && !text::ist_leer(*e.schluessel)) return e.schluessel;
  if (auto k = gespeichert(daten, e.anbieter)) return k;
  if (auto pfad = entwickler_schluessel(e.anbieter)) return lesen(*pfad);
  return std::nullopt;
}

std::optional<std::string> schluessel_quelle(const fs::path& daten, const std::string& anbieter) {
  if (gespeichert(daten, anbieter)) return schluesselbund::ort(daten, konto(anbieter));
  if (auto pfad = entwickler_schluessel(anbieter))
    if (lesen(*pfad)) return "entwicklung";
  // The path alone proves nothing, as it is built whenever a home folder is known; the file must
  // also yield a key. The order matches schluessel_fuer, so the source named here is the one a
  // request without a typed key would use.
  return std::nullopt;
}

std::error_code schluessel_speichern(const fs::path& daten, const std::string& anbieter,
                                     const std::string& schluessel) {
  if (auto alt = alte_datei(anbieter)) {
    std::error_code f;
    // The old file goes first, or the next gespeichert would offer its outdated key for takeover.
    // The removal's own error is dropped; the caller gets the result of the write.
    fs::remove(daten / *alt, f);
  }
  return schluesselbund::schreiben(daten, konto(anbieter), schluessel);
}

double preis(const std::string& modell, std::uint64_t eingabe, std::uint64_t ausgabe) {
  for (const auto& m : MODELLE)
    if (modell == m.id)
      return (static_cast<double>(eingabe) * m.eingabe + static_cast<double>(ausgabe) * m.ausgabe) /
             1000000.0;
  return 0.0;
}

json bild_block(std::string_view jpeg) {
  // Base64 makes four characters of every started group of three bytes, and EVP_EncodeBlock adds a
  // NUL. Four bytes need 4 * 2 + 1 = 9; the returned length is 8, so the resize cuts the NUL off.
  std::string daten(4 * ((jpeg.size() + 2) / 3) + 1, '\0');
  int laenge = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(daten.data()),
                               reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<int>(jpeg.size()));
  daten.resize(static_cast<std::size_t>(laenge));
  return {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", daten}}}};
}

}  // namespace ki

std::string ki_standard(const fs::path& daten) {
  // An own key takes precedence over the relay, and Anthropic over OpenAI. A developer's key file
  // counts as an Anthropic key here. An own server is never picked by default; it must be stored
  // as the choice.
  if (ki::schluessel_quelle(daten, "anthropic")) return "anthropic";
  if (ki::schluessel_quelle(daten, "openai")) return "openai";
  return "felsgrat";
}

ki::Einstellung ki_einstellung(const Zustand& z) {
  struct Gelesen {
    std::optional<std::string> anbieter, geraet, adresse, alt_modell;
    std::map<std::string, std::optional<std::string>> modelle;
  };
  // One locked step reads everything a provider choice may need, so the key
  // store (consulted for the default provider) runs after the lock is gone.
  Gelesen g = mit(z, [](db::Verbindung& v) {
    Gelesen g;
    g.anbieter = store::einstellung(v, "ki_anbieter");
    g.geraet = store::einstellung(v, "geraet_id");
    // The installation id is made on first use. Reading and storing it in one locked step keeps
    // two simultaneous requests from each creating a different one.
    if (!g.geraet) {
      g.geraet = store::zufall_hex(32);
      store::einstellung_setzen(v, "geraet_id", *g.geraet);
    }
    for (const auto& a : ki::ANBIETER)
      g.modelle[a.id] = store::einstellung(v, std::string("ki_modell_") + a.id);
    g.alt_modell = store::einstellung(v, "ki_modell");
    g.adresse = store::einstellung(v, "ki_adresse");
    return g;
  });
  ki::Einstellung e;
  // A stored provider that is not in ANBIETER is treated as if none were stored. The key store is
  // consulted only in that case.
  e.anbieter = g.anbieter && ki::anbieter_gueltig(*g.anbieter) ? *g.anbieter : ki_standard(z.daten);
  // The map has an entry for this id because the locked step filled one for each row of ANBIETER.
  std::optional<std::string> modell = g.modelle[e.anbieter];
  // The older single setting is used only when the Anthropic one was never stored. A stored blank
  // still counts as stored and leads to the default model, not to the old value.
  if (!modell && e.anbieter == "anthropic") modell = g.alt_modell;
  e.modell = ki::Einstellung::modell_oder_standard(e.anbieter, modell);
  e.adresse = g.adresse.value_or("");
  e.geraet = *g.geraet;
  e.version = z.version;
  return e;
}

namespace store {

namespace {

// A provider may report counts beyond the column's range; they stay at the
// largest one instead of turning negative.
std::int64_t zaehlung(std::uint64_t n) {
  constexpr auto GROESSTE = std::numeric_limits<std::int64_t>::max();
  // The comparison is made unsigned, before the cast: 2^63 becomes 2^63 - 1.
  return n > static_cast<std::uint64_t>(GROESSTE) ? GROESSTE : static_cast<std::int64_t>(n);
}

}  // namespace

void verbrauch_eintragen(db::Verbindung& v, const std::string& schritt, const std::string& modell,
                         std::uint64_t eingabe, std::uint64_t ausgabe, double kosten) {
  ausfuehren(v,
             "INSERT INTO ki_verbrauch(zeit,schritt,modell,eingabe,ausgabe,kosten_usd) "
             "VALUES(?,?,?,?,?,?)",
             {jetzt(), schritt, modell, zaehlung(eingabe), zaehlung(ausgabe), kosten});
}

// An aggregate without GROUP BY gives one row even when no call was recorded this month; the
// counts are then 0, and coalesce turns the empty cost sum into 0.
json verbrauch_monat(db::Verbindung& v) {
  // total() cannot overflow where sum() would fail on counts at the top of
  // the range; the cast keeps them whole numbers, at most the largest one.
  json z = zeilen(v,
                  "SELECT count(*) AS aufrufe, CAST(total(eingabe) AS INTEGER) AS eingabe, "
                  "CAST(total(ausgabe) AS INTEGER) AS ausgabe, coalesce(sum(kosten_usd),0) AS kosten_usd\n"
                  "         FROM ki_verbrauch WHERE zeit>=strftime('%Y-%m-01','now','localtime')");
  if (z.empty()) throw Fehler::nicht_gefunden("Verbrauch");
  return z[0];
}

}  // namespace store

KiErgebnis ki_aufruf_mit(const Zustand& z, ki::Einstellung e, const std::string& schritt,
                         const std::string& auftrag, json inhalt, std::uint32_t max_tokens,
                         const ki::Fristen& fristen) {
  // Handlers already run on a worker thread of their own, so the request
  // runs here; the database is not held meanwhile.
  ki::Ergebnis r;
  try {
    r = ki::aufruf(z.daten, e, schritt, auftrag, std::move(inhalt), max_tokens, fristen);
  } catch (const std::exception& f) {
    protokoll::fehler(std::string("Interner Fehler: ") + f.what());
    // The details go to the log; the caller gets a general sentence in the same form as other
    // failures.
    return std::string(store::INTERN_TEXT);
  }
  // A text in the variant is a finished error message. Returning here means that a failed request
  // leaves no usage row.
  if (auto* text = std::get_if<std::string>(&r)) return *text;
  auto& erfolg = std::get<ki::Erfolg>(r);
  const auto& v = erfolg.verbrauch;
  // v refers into r, so r must stay in place until the row is written; the answer is moved out
  // last.
  double kosten = ki::preis(v.modell, v.eingabe, v.ausgabe);
  try {
    mit(z, [&](db::Verbindung& db) {
      store::verbrauch_eintragen(db, schritt, v.modell, v.eingabe, v.ausgabe, kosten);
    });
  } catch (const store::Fehler&) {
    // a lost usage row never costs the caller the answer
  }
  return std::move(erfolg.antwort);
}

KiErgebnis ki_aufruf(const Zustand& z, const std::string& schritt, const std::string& auftrag,
                     json inhalt, std::uint32_t max_tokens) {
  ki::Einstellung e;
  try {
    e = ki_einstellung(z);
  } catch (const store::Fehler& f) {
    // A failure to load the settings becomes a text too, so callers handle it like a failed
    // request.
    return f.text();
  }
  return ki_aufruf_mit(z, std::move(e), schritt, auftrag, std::move(inhalt), max_tokens);
}

json ki_status(const Zustand& z) {
  ki::Einstellung e = ki_einstellung(z);
  json verbrauch = mit(z, [](db::Verbindung& v) { return store::verbrauch_monat(v); });
  auto fehlt = ki::bereit(z.daten, e);
  // Absent values become JSON null, so the fields are present in the object either way.
  auto quelle = [](const std::optional<std::string>& q) { return q ? json(*q) : json(nullptr); };
  json k;
  k["anbieter"] = e.anbieter;
  k["modell"] = e.modell;
  k["adresse"] = e.adresse;
  k["schluessel"] = quelle(ki::schluessel_quelle(z.daten, e.anbieter));
  k["schluessel_je"] = json::object();
  k["anbieter_liste"] = json::array();
  for (const auto& a : ki::ANBIETER) {
    k["schluessel_je"][a.id] = quelle(ki::schluessel_quelle(z.daten, a.id));
    k["anbieter_liste"].push_back({{"id", a.id}, {"name", a.name}});
  }
  k["modelle"] = json::array();
  for (const auto& m : ki::MODELLE) k["modelle"].push_back({{"id", m.id}, {"name", m.name}});
  // "bereit" and "fehlt" come from one check: "fehlt" is null exactly when "bereit" is true.
  k["bereit"] = !fehlt.has_value();
  k["fehlt"] = quelle(fehlt);
  k["verbrauch"] = verbrauch;
  return k;
}
