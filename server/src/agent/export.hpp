#pragma once
// The two files the agent settings save for the user: the OpenClaw adapter
// (a fixed Python program carried inside the application) and the agent
// guide (a fixed template filled with the current settings). Neither ever
// holds a key. They go to the Downloads folder, else the data folder, and
// the file manager is asked to show them.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "store/zustand.hpp"

namespace agent {

inline constexpr const char* ADAPTER_NAME = "quarzmolch-openclaw-adapter.py";
inline constexpr const char* ANLEITUNG_NAME = "Quarzmolch – Anleitung für KI-Server und Agenten.md";

// The adapter's bytes as shipped.
std::string adapter_text();

// What the guide's placeholders are filled with.
struct AnleitungWerte {
  std::string datum;        // "%d.%m.%Y"
  std::string version;
  std::string ki_adresse;   // as stored; empty: not set
  std::string ki_modell;    // as stored; empty: not set
  std::optional<std::uint16_t> port;  // the loopback port, once known
  std::uint16_t fern_port = 0;
};
// The guide: one literal pass over the template, values never re-read.
std::string anleitung_text(const AnleitungWerte& w);

// Where exports go: XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads,
// when that folder exists; else the data folder.
std::filesystem::path export_ordner(const Zustand& z);

// Writes (or replaces) the file through a temporary file and a rename, mode
// 0644, asks the file manager to show it and answers {"pfad": path}.
nlohmann::json in_downloads(const Zustand& z, const std::string& name, const std::string& inhalt);

// POST /api/einstellungen/agent/adapter and …/anleitung.
http::Antwort adapter(const Zustand& z, const http::Anfrage& a);
http::Antwort anleitung(const Zustand& z, const http::Anfrage& a);

}  // namespace agent
