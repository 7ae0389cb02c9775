#pragma once
// Laying an update into the install folder, and the launcher entry.
//
// The install folder ("bundle") is <root>/quarzmolch with the program in
// Contents/bin and the marker Contents/Info.json {id, name, version}. An
// update is a tar.gz with one top folder holding such a Contents. It is
// unpacked beside the bundle and only Contents is exchanged, so the folder,
// and with it the launcher entry pointing at it, stays the same.
#include <filesystem>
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

struct Ergebnis {
  bool ok = false;
  // With a failure: the text, and whether the update as such must be refused
  // (it is not the version offered, or it would write outside its folder),
  // so that no other way of installing it may be tried.
  std::string fehler;
  bool verweigert = false;
};

// Exchanges bundle/Contents for the Contents of the archive (a file, read
// in pieces). The archive must
// name `version` in its Info.json. Puts the old Contents back when the second
// rename fails; removes its temporary folder in every case.
Ergebnis inhalt_tauschen(const std::filesystem::path& bundle, const std::filesystem::path& archiv,
                         const std::string& version);

// The whole-folder installation: the archive's folder replaces the bundle
// (renamed aside, then removed). Used when the exchange of Contents failed.
Ergebnis ordner_tauschen(const std::filesystem::path& bundle, const std::filesystem::path& archiv,
                         const std::string& version);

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
