#pragma once
// The window's remembered size and position, kept in a small JSON file of
// our own: the last size and position it had while not maximised, and
// whether it was maximised or full screen. A restored state is clamped, so a
// hand-edited file or a monitor that is gone never yields a window too small
// to use or one outside the screen.
#include <filesystem>
#include <optional>

struct Rechteck {
  int x = 0, y = 0, breite = 0, hoehe = 0;
};

struct Fensterzustand {
  int breite = 1240, hoehe = 820;
  std::optional<int> x, y;  // absent: the window manager places it
  bool maximiert = false;
  bool vollbild = false;
};

inline constexpr int FENSTER_MIN_BREITE = 380;
inline constexpr int FENSTER_MIN_HOEHE = 560;

// <user's configuration folder>/<bundle id>/window-state.json; ./.config
// stands in for an unknown folder.
std::filesystem::path fensterzustand_pfad(const std::optional<std::filesystem::path>& konfig_ordner);

// The stored state, or the defaults when the file is missing or unreadable.
Fensterzustand fensterzustand_lesen(const std::filesystem::path& datei);

// Written through a temporary file and a rename; failures are ignored.
void fensterzustand_schreiben(const std::filesystem::path& datei, const Fensterzustand& z);

// At least the minimum size, at most the work area; a position is moved so
// the window lies inside the work area (dropped when no area is known).
Fensterzustand fensterzustand_einpassen(Fensterzustand z, const std::optional<Rechteck>& arbeitsflaeche);
