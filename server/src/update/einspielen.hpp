#pragma once
// Laying an update into the install folder, and the launcher entry.
//
// The install folder ("bundle") is <root>/quarzmolch with the program in
// Contents/bin and the marker Contents/Info.json {id, name, version}. An
// update is a tar.gz with one top folder holding such a Contents. It is
// unpacked beside the bundle and only Contents is exchanged, so the folder,
// and with it the launcher entry pointing at it, stays the same.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "basis/konfiguration.hpp"

namespace einspielen {

// The install folder of the running program: three levels above it
// (bin, Contents, the folder) when Contents/Info.json exists there.
std::optional<std::filesystem::path> bundle();
// The same rule for any program path (tests).
std::optional<std::filesystem::path> bundle_von(const std::filesystem::path& programm);

// The version recorded in <folder>/Contents/Info.json, if readable.
std::optional<std::string> version_von(const std::filesystem::path& ordner);

// Nothing when this user can lay an update into the bundle (create the
// temporary folder beside it, exchange its Contents); else why not.
std::optional<std::string> schreibbar(const std::filesystem::path& bundle);

// The file an update's archive is downloaded into, beside the bundle.
std::filesystem::path download_pfad(const std::filesystem::path& bundle);

// What an update must be to be laid in: the version offered, and this
// product (the id in its Info.json); its Contents/bin/merkwerk must be a
// program for the machine this one runs on.
struct Erwartung {
  std::string version;
  std::string kennung;
};

struct Ergebnis {
  bool ok = false;
  // With a failure: the text, and whether the update as such must be refused
  // (it is not the version or product offered, is built for another machine,
  // or would write outside its folder or something other than files,
  // folders and links), so that no other way of installing it may be tried.
  std::string fehler;
  bool verweigert = false;
  bool fremd = false;  // refused as a program for another machine
  // After the exchange: the temporary folder beside the bundle, which holds
  // what was in place before (`bisher`, exchanged with `ziel`) until the
  // exchange is kept or taken back.
  std::filesystem::path rest, bisher, ziel;
};

// Called with the name of each step of an installation once it is done
// ("entpackt", "getauscht"); a test may end the process there.
using Schritt = std::function<void(std::string_view)>;

// Exchanges bundle/Contents for the Contents of the archive (a file, read
// in pieces) in one step, so the bundle holds the old or the new Contents at
// every moment. Checks the archive against `erwartung` before; the previous
// Contents stays in `rest` until `behalten` or `zuruecknehmen`. On a failure
// nothing is left behind.
Ergebnis inhalt_tauschen(const std::filesystem::path& bundle, const std::filesystem::path& archiv,
                         const Erwartung& erwartung, const Schritt& schritt = {});

// The whole-folder installation: the archive's folder and the bundle
// exchanged in one step. Used when the exchange of Contents failed.
Ergebnis ordner_tauschen(const std::filesystem::path& bundle, const std::filesystem::path& archiv,
                         const Erwartung& erwartung, const Schritt& schritt = {});

// After a successful exchange: the previous contents go.
void behalten(const Ergebnis& e);
// Or they come back (the new program would not start); nothing, or why not.
std::optional<std::string> zuruecknehmen(const Ergebnis& e);

// At start: removes what updates left beside the bundle (the temporary
// folder of an exchange, a downloaded archive) when the process that made
// it is this one (the image before a restart) or no longer runs.
void reste_entfernen(const std::filesystem::path& bundle);

// After an installation: touches the bundle and refreshes the launcher
// database in `anwendungen`, so the desktop shows the new program.
void bekannt_machen(const std::filesystem::path& bundle, const std::filesystem::path& anwendungen);

// Renews the user's launcher entry (in the folders of the settings read at
// start) when it points at another copy of the program; reports on standard
// error as "Dock-Eintrag …". Only for a bundle under one of the install roots.
void dock_eintrag_erneuern(const Konfiguration& k);

// The steps of the renewal, for tests: the outcome word ("erneuert", "ok",
// "veraltet", "nicht-angeheftet", "kein-dock") or a failure text.
struct Eintrag {
  std::string antwort;
  std::optional<std::string> fehler;
};
Eintrag eintrag_erneuern(const std::filesystem::path& anwendungen, const std::string& kennung,
                         const std::filesystem::path& bundle, bool nur_pruefen);
// The entry's text with every word naming another copy of this program (in
// Exec and TryExec, and an Icon inside such a copy) pointed at `bundle`;
// every other byte of each line stays.
std::string eintrag_text_erneuern(const std::string& inhalt, const std::filesystem::path& bundle);

}  // namespace einspielen
