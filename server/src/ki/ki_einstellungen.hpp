#pragma once
// The AI settings routes: saving provider, key, model and own-server address
// with their checks; the warnings about risky own-server addresses; and the
// connection and photo tests, which run with the saved settings or with
// settings typed into the form without saving them.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "store/zustand.hpp"

// Body of PUT /api/einstellungen/ki and of the test. Null counts as absent.
struct KiEinstellung {
  std::optional<std::string> anbieter;
  std::optional<std::string> schluessel;
  std::optional<std::string> modell;
  std::optional<std::string> adresse;
  bool risiko_ok = false;

  static bool passt(const nlohmann::json& j);
  static KiEinstellung aus(const nlohmann::json& j);
};

struct KiWarnung {
  bool gesperrt;
  std::string text;
};

// The provider to store, or store::Fehler (400 with the refusal's text).
std::string ki_pruefen(const Zustand& z, const KiEinstellung& k);

// Warnings for an own-server address and model; pure.
std::vector<KiWarnung> ki_warnungen(const std::string& adresse, const std::string& modell);

namespace ki {
// Whether the photo test's answer read the sample page correctly.
bool fototest_bestanden(const nlohmann::json& antwort);
}

bool warn_anfrage_passt(const nlohmann::json& j);
bool test_art_passt(const http::Anfrage& a);

// Whether an address (typed into the AI settings) names this program itself.
bool adresse_ist_quarzmolch(const Zustand& z, const std::string& adresse);

// PUT /api/einstellungen/ki: checks and saves; the route answers the status
// object afterwards.
void ki_einstellen(const Zustand& z, const http::Anfrage& a);
http::Antwort ki_warnungen_route(const Zustand& z, const http::Anfrage& a);
http::Antwort ki_testen(const Zustand& z, const http::Anfrage& a);
