/*
 * Turns environment variables into one record and derives two per-user folders from it. Settings
 * kept as text mostly pass a UTF-8 check on the way in, while paths are taken over as the raw
 * bytes. The folder functions look only at the record, so they reflect the moment it was read.
 */
#include "basis/konfiguration.hpp"

#include <cstdlib>

#include "basis/text.hpp"
#include "basis/zahl.hpp"

namespace {

const char* wert(const char* name) { return std::getenv(name); }

// Unset and invalid UTF-8 both give nothing, but a variable set to "" comes through as an empty
// string; a setting that must not be empty needs its own test, as MW_FERIEN_URL has.
std::optional<std::string> utf8(const char* name) {
  const char* w = wert(name);
  if (!w || !text::ist_utf8(w)) return std::nullopt;
  return std::string(w);
}

}  // namespace

Konfiguration konfiguration_lesen() {
  Konfiguration k;
  const char* home = wert("HOME");
  if (home) k.home = std::filesystem::path(home);
  if (const char* mw = wert("MW_DB"); mw && *mw) k.datenbank = std::filesystem::path(mw);
  if (const char* ui = wert("MW_UI"); ui && *ui) k.ui = std::filesystem::path(ui);
  const char* log = wert("MW_LOG");
  k.protokoll = log && std::string_view(log) == "1";
  const char* x11 = wert("DISPLAY");
  const char* wayland = wert("WAYLAND_DISPLAY");
  k.anzeige = (x11 && *x11) || (wayland && *wayland);
  k.plattform = utf8("MW_PLATTFORM");
  // The bound 65535 keeps the cast to 16 bits lossless; a refused text leaves the default port in
  // place.
  if (auto port = utf8("MW_FERN_PORT"))
    if (auto n = zahl::natuerlich_lesen(*port, 65535)) k.fern_port = static_cast<std::uint16_t>(*n);
  k.schluesselbund = wert("MW_OHNE_SCHLUESSELBUND") == nullptr;
  if (const char* ocr = wert("MW_OCR")) k.ocr = std::filesystem::path(ocr);
  k.ki_url = utf8("MW_KI_URL");
  k.openai_url = utf8("MW_OPENAI_URL");
  k.dienst_url = utf8("MW_DIENST_URL");
  if (auto f = utf8("MW_FERIEN_URL"); f && !f->empty()) k.ferien_url = f;
  if (const char* x = wert("XDG_CONFIG_HOME"); x && *x) k.xdg_config = std::filesystem::path(x);
  // May be an empty path; that is not absolute, so anwendungen_ordner falls back to HOME.
  if (const char* x = wert("XDG_DATA_HOME")) k.xdg_data = std::filesystem::path(x);
  k.update_url = utf8("MW_UPDATE_URL");
  if (const char* b = wert("DBUS_SESSION_BUS_ADDRESS"); b && *b) k.dbus = b;
  if (const char* x = wert("XDG_RUNTIME_DIR"); x && *x) k.xdg_runtime = std::filesystem::path(x);
  return k;
}

std::optional<std::filesystem::path> konfig_ordner(const Konfiguration& k) {
  if (k.xdg_config && k.xdg_config->is_absolute()) return *k.xdg_config;
  if (k.home && !k.home->empty()) return *k.home / ".config";
  return std::nullopt;
}

std::filesystem::path anwendungen_ordner(const Konfiguration& k) {
  if (k.xdg_data && k.xdg_data->is_absolute()) return *k.xdg_data / "applications";
  return k.home.value_or(".") / ".local" / "share" / "applications";
}
