#pragma once
// The settings the program takes from its environment (MW_* and the few
// system variables it uses), read in one place.
//
// Each start-up (the server, the `--mcp` bridge) reads them once into one
// record and hands that record on: the server keeps it in its state
// (`Zustand::konfig`). Modules take their settings from that record, with a
// few exceptions that are looked up each time their function runs and so
// call konfiguration_lesen() at that moment: the AI endpoints (each AI
// request), the key-store switch (each key-store access), the developer key
// under HOME (each key lookup), the home-network port (each start of the
// listener), MW_OCR (each lookup of mw-ocr) and MW_PLATTFORM (each call until
// a value is known).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct Konfiguration {
  std::optional<std::filesystem::path> datenbank;  // MW_DB, when set and not empty
  std::optional<std::filesystem::path> ui;        // MW_UI, when set and not empty
  bool protokoll = false;                          // MW_LOG is "1"
  bool anzeige = false;                            // DISPLAY or WAYLAND_DISPLAY is set and not empty
  std::optional<std::string> plattform;           // MW_PLATTFORM, when valid UTF-8 (also empty)
  std::uint16_t fern_port = 8795;                  // MW_FERN_PORT: "+"? digits, 0..65535, else 8795
  bool schluesselbund = true;                      // false when MW_OHNE_SCHLUESSELBUND is present, even empty
  std::optional<std::filesystem::path> ocr;       // MW_OCR, whatever it names
  // AI endpoints, each when set and valid UTF-8, used exactly as given.
  std::optional<std::string> ki_url;              // MW_KI_URL
  std::optional<std::string> openai_url;          // MW_OPENAI_URL
  std::optional<std::string> dienst_url;          // MW_DIENST_URL
  std::optional<std::string> ferien_url;          // MW_FERIEN_URL, also not empty
  std::optional<std::filesystem::path> home;      // HOME
  std::optional<std::filesystem::path> xdg_config;  // XDG_CONFIG_HOME, when set and not empty
  std::optional<std::filesystem::path> xdg_data;    // XDG_DATA_HOME, when set
  std::optional<std::string> update_url;          // MW_UPDATE_URL, when valid UTF-8
  std::optional<std::string> dbus;                // DBUS_SESSION_BUS_ADDRESS, when set and not empty
  std::optional<std::filesystem::path> xdg_runtime;  // XDG_RUNTIME_DIR, when set and not empty
};

// Reads the environment now.
Konfiguration konfiguration_lesen();

// The user's configuration folder: XDG_CONFIG_HOME when absolute, else
// ~/.config when HOME is set and not empty; none without either.
std::optional<std::filesystem::path> konfig_ordner(const Konfiguration& k);
// The user's launcher entries: $XDG_DATA_HOME/applications when absolute,
// else ~/.local/share/applications (./.local/… without HOME).
std::filesystem::path anwendungen_ordner(const Konfiguration& k);
