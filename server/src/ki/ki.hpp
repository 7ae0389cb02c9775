#pragma once
// The AI client: the settings record every AI step runs with, the provider
// and model tables with their prices, where a provider's key comes from, the
// one request to the four providers (the maker's relay, Anthropic Messages,
// OpenAI Chat Completions, the user's own OpenAI-compatible server), and the
// call that records every successful request as a usage row.
//
// Every failure of a request is one finished German sentence for the user;
// nothing is thrown to the caller. Keys are never logged or returned to the
// interface; the key store is never touched while the database lock is held.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <nlohmann/json.hpp>

#include "store/db.hpp"
#include "basis/netz.hpp"
#include "store/zustand.hpp"

namespace ki {

using json = nlohmann::json;

struct Einstellung {
  std::string anbieter;  // felsgrat | anthropic | openai | agent
  std::string modell;    // empty only for agent
  std::string adresse;   // own server's address as stored (untrimmed)
  std::string geraet;    // installation id, 64 lower-case hex digits
  std::string version;
  std::optional<std::string> schluessel;  // typed in for a test; never stored

  // The model to request for a provider and an optional chosen model.
  static std::string modell_oder_standard(const std::string& anbieter,
                                          const std::optional<std::string>& modell);
};

struct AnbieterZeile {
  const char* id;
  const char* name;
};
inline constexpr std::array<AnbieterZeile, 4> ANBIETER{{
    {"felsgrat", "Über FELSGRAT"},
    {"anthropic", "Eigener Schlüssel von Anthropic (Claude-Modelle)"},
    {"openai", "Eigener Schlüssel von OpenAI (ChatGPT-Modelle)"},
    {"agent", "Eigener KI-Server (Schnittstelle wie OpenAI)"},
}};

struct ModellZeile {
  const char* id;
  const char* name;
  double eingabe;  // US dollars per million tokens
  double ausgabe;
};
inline constexpr std::array<ModellZeile, 2> MODELLE{{
    {"claude-haiku-5-5", "Haiku 5.5 – günstig, empfohlen", 0.1, 0.5},
    {"claude-sonnet-5-5", "Sonnet 5.5 – genauer, teurer", 2.0, 10.0},
}};

bool anbieter_gueltig(const std::string& id);  // one of the four, byte for byte
// The provider's name inside messages ("Anthropic", "OpenAI", "Dein KI-Server", "Der KI-Dienst").
std::string anzeigename(const std::string& anbieter);

// --- keys (blocking: key store and files) ---
std::optional<std::string> gespeichert(const std::filesystem::path& daten, const std::string& anbieter);
std::optional<std::string> schluessel_fuer(const std::filesystem::path& daten, const Einstellung& e);
// "schluesselbund", "datei", "entwicklung", or nothing.
std::optional<std::string> schluessel_quelle(const std::filesystem::path& daten,
                                             const std::string& anbieter);
std::error_code schluessel_speichern(const std::filesystem::path& daten, const std::string& anbieter,
                                     const std::string& schluessel);
std::optional<std::filesystem::path> entwickler_schluessel(const std::string& anbieter);
std::optional<std::string> lesen(const std::filesystem::path& pfad);

double preis(const std::string& modell, std::uint64_t eingabe, std::uint64_t ausgabe);

// --- the request ---
struct Verbrauch {
  std::string modell;  // the settings' model, not the provider's report
  std::uint64_t eingabe = 0;
  std::uint64_t ausgabe = 0;
};

struct Erfolg {
  json antwort;  // always an object
  Verbrauch verbrauch;
};
using Ergebnis = std::variant<Erfolg, std::string>;  // or a German error text

// Time limits of one request; tests shorten them.
struct Fristen {
  std::chrono::milliseconds verbinden{15000};
  std::chrono::milliseconds gesamt{300000};
  std::chrono::milliseconds gesamt_agent{900000};
  std::size_t grenze = netz::GRENZE_STANDARD;
};

// Answer text of a provider with its token counts, or a German error text.
struct Rohantwort {
  std::string text;
  std::uint64_t eingabe = 0;
  std::uint64_t ausgabe = 0;
};
using Roh = std::variant<Rohantwort, std::string>;

// One request, blocking for up to the provider's limit.
Ergebnis aufruf(const std::filesystem::path& daten, const Einstellung& e, const std::string& schritt,
                const std::string& auftrag, json inhalt, std::uint32_t max_tokens,
                const Fristen& fristen = {});

// Nothing when the settings can be used, else the German reason. No network.
std::optional<std::string> bereit(const std::filesystem::path& daten, const Einstellung& e);

// Why the maker's relay cannot be used by a build that has no address for it.
inline constexpr const char* TEXT_OHNE_DIENST =
    "Diese Ausgabe von Quarzmolch hat keine Adresse für den KI-Dienst von FELSGRAT. Bitte unter Einstellungen → "
    "KI einen eigenen Schlüssel eintragen.";

// The relay's address: MW_DIENST_URL, else the one the build was given.
// Nothing while that is empty or names a host under .invalid, the reserved
// name that never resolves, which a build made without the maker's address
// carries: every call would fail, so the relay is not ready.
std::optional<std::string> dienst_adresse();

// Anthropic Messages, also wrapped for the maker's relay (provider felsgrat).
Roh dienst_aufruf(const std::filesystem::path& daten, const Einstellung& e, const std::string& schritt,
                  const std::string& system, const json& inhalt, std::uint32_t max_tokens,
                  const Fristen& fristen);
// Chat Completions; a step label (own server) adds the x-quarzmolch-* headers.
Roh openai_aufruf(const std::filesystem::path& daten, const Einstellung& e,
                  const std::optional<std::string>& schritt, const std::string& system,
                  const json& inhalt, std::uint32_t max_tokens, const Fristen& fristen);

// The German message for a failed request (HTTP status >= 400 or no answer).
std::string http_fehler(const netz::Antwort& a, const std::string& anbieter, const std::string& adresse);

// Anthropic content blocks in Chat Completions form.
json openai_inhalt(const json& inhalt);

// A JPEG as an image content block (Base64 with padding, no line breaks).
json bild_block(std::string_view jpeg);

// The JSON object in an answer text (whole, or from the first "{" to the last "}").
std::optional<json> objekt_herausloesen(const std::string& text);

}  // namespace ki

// --- with the shared state ---

// The saved AI settings; throws store::Fehler.
ki::Einstellung ki_einstellung(const Zustand& z);
// The provider to use when none valid is stored.
std::string ki_standard(const std::filesystem::path& daten);

using KiErgebnis = std::variant<nlohmann::json, std::string>;  // answer object or German text

// The one AI call: loads the settings (or takes prepared ones), runs the
// request without holding the database, and records a usage row on success.
KiErgebnis ki_aufruf(const Zustand& z, const std::string& schritt, const std::string& auftrag,
                     nlohmann::json inhalt, std::uint32_t max_tokens);
KiErgebnis ki_aufruf_mit(const Zustand& z, ki::Einstellung e, const std::string& schritt,
                         const std::string& auftrag, nlohmann::json inhalt, std::uint32_t max_tokens,
                         const ki::Fristen& fristen = {});

// The AI part of the status object: settings, key sources, readiness, tables
// and this month's usage. Throws store::Fehler.
nlohmann::json ki_status(const Zustand& z);

namespace store {
void verbrauch_eintragen(db::Verbindung& v, const std::string& schritt, const std::string& modell,
                         std::uint64_t eingabe, std::uint64_t ausgabe, double kosten);
nlohmann::json verbrauch_monat(db::Verbindung& v);
}  // namespace store
