/*
 * Moves the window's state between memory and a JSON file and fits it to a screen. Reading checks
 * types and a coarse range only, so its result has to pass through fitting before it shapes a
 * window. The functions share no state besides the file.
 */
#include "fensterzustand.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

std::filesystem::path fensterzustand_pfad(const std::optional<std::filesystem::path>& konfig_ordner) {
  return konfig_ordner.value_or(".config") / MW_BUNDLE_ID / "window-state.json";
}

Fensterzustand fensterzustand_lesen(const std::filesystem::path& datei) {
  Fensterzustand z;
  std::ifstream ein(datei, std::ios::binary);
  if (!ein) return z;
  std::stringstream puffer;
  puffer << ein.rdbuf();
  auto j = nlohmann::json::parse(puffer.str(), nullptr, false);
  if (!j.is_object()) return z;
  // Accepts integers from -100000 to 100000, so the cast to int cannot overflow; a string or 1e99
  // counts as absent.
  auto ganz = [&](const char* k) -> std::optional<int> {
    auto it = j.find(k);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    auto w = it->get<long long>();
    if (w < -100000 || w > 100000) return std::nullopt;
    return static_cast<int>(w);
  };
  if (auto b = ganz("breite")) z.breite = *b;
  if (auto h = ganz("hoehe")) z.hoehe = *h;
  z.x = ganz("x");
  z.y = ganz("y");
  if (!z.x || !z.y) z.x = z.y = std::nullopt;
  if (auto it = j.find("maximiert"); it != j.end() && it->is_boolean()) z.maximiert = it->get<bool>();
  if (auto it = j.find("vollbild"); it != j.end() && it->is_boolean()) z.vollbild = it->get<bool>();
  return z;
}

void fensterzustand_schreiben(const std::filesystem::path& datei, const Fensterzustand& z) {
  nlohmann::json j = {{"breite", z.breite}, {"hoehe", z.hoehe}, {"maximiert", z.maximiert}, {"vollbild", z.vollbild}};
  if (z.x && z.y) {
    j["x"] = *z.x;
    j["y"] = *z.y;
  }
  std::error_code f;
  std::filesystem::create_directories(datei.parent_path(), f);
  auto tmp = datei;
  // Same folder, because a rename replaces its target in one step only within one file system.
  tmp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream aus(tmp, std::ios::binary | std::ios::trunc);
    if (!aus) return;
    aus << j.dump(2) << '\n';
    // Flushing before the rename reveals a full disk while the previous state is still in place.
    if (!aus.flush()) {
      std::filesystem::remove(tmp, f);
      return;
    }
  }
  std::filesystem::rename(tmp, datei, f);
  if (f) std::filesystem::remove(tmp, f);
}

Fensterzustand fensterzustand_einpassen(Fensterzustand z, const std::optional<Rechteck>& flaeche) {
  z.breite = std::max(z.breite, FENSTER_MIN_BREITE);
  z.hoehe = std::max(z.hoehe, FENSTER_MIN_HOEHE);
  if (!flaeche || flaeche->breite <= 0 || flaeche->hoehe <= 0) {
    z.x = z.y = std::nullopt;
    return z;
  }
  z.breite = std::min(z.breite, std::max(flaeche->breite, FENSTER_MIN_BREITE));
  z.hoehe = std::min(z.hoehe, std::max(flaeche->hoehe, FENSTER_MIN_HOEHE));
  if (z.x && z.y) {
    // A window larger than the area would put the upper bound below the lower one, which
    // std::clamp does not allow, hence the 0. With width 1240 on a 1920 wide screen max_x is 680,
    // so x 5000 becomes 680.
    const int max_x = flaeche->x + std::max(0, flaeche->breite - z.breite);
    const int max_y = flaeche->y + std::max(0, flaeche->hoehe - z.hoehe);
    z.x = std::clamp(*z.x, flaeche->x, max_x);
    z.y = std::clamp(*z.y, flaeche->y, max_y);
  }
  return z;
}
