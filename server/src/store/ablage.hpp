#pragma once
// The files a database keeps beside its file: the folder of its page files,
// the demo's folder, and the connection file of the MCP bridge. Several
// databases may lie in one folder (MW_DB), and the folder may hold files of
// people or other programs (MW_DB=$HOME/merkwerk.db): so each database has
// names of its own, and the program removes only what it can show it made.
//
// merkwerk.db keeps the names it always had ("quellen", "Vorfuehrung",
// "agent.json"); any other file NAME gets "NAME-quellen", "NAME-Vorfuehrung"
// and "NAME-agent.json", and so does merkwerk.db where a folder of the old
// name is somebody else's. A folder the program creates gets a marker file
// naming its database; whole-folder clean-ups run only where that marker
// names this database.
#include <filesystem>
#include <memory>
#include <string>

namespace db {
class Verbindung;
}

struct Ablage {
  // The database file's name: the owner the markers name.
  std::string datenbank = "merkwerk.db";
  // Page files and previews of the real file.
  std::filesystem::path quellen;
  // The demo's folder; its pages lie in "quellen" below it.
  std::filesystem::path vorfuehrung;
  // Where the bridge finds the running program.
  std::filesystem::path verbindung;
};

inline constexpr const char* STANDARD_DATENBANK = "merkwerk.db";
inline constexpr const char* MARKE = ".merkwerk-ordner";

// The names of merkwerk.db in `daten`, as they are when nothing else is
// known (tests, a state built without a file).
Ablage ablage_standard(const std::filesystem::path& daten);

// Decides the names for the database `v` holds at `pfad`, in `daten`: a
// folder of the old names is taken when it is ours (our marker, or the
// program's own default data folder when `standard`), when it does not
// exist yet, or when it holds page files this database names (data of an
// earlier version, then without clean-ups); else the database's own names.
Ablage ablage_bestimmen(db::Verbindung& v, const std::filesystem::path& daten, const std::filesystem::path& pfad,
                        bool standard);

// Whether `ordner` carries the marker of database `datenbank`.
bool eigener_ordner(const std::filesystem::path& ordner, const std::string& datenbank);

// Creates `ordner` (missing parents plainly, with mode 0700) and, when this
// call made it, marks it as `datenbank`'s. Throws db::Fehler.
void eigenen_ordner_anlegen(const std::filesystem::path& ordner, const std::string& datenbank);

// Removes `ordner` with everything in it when it carries `datenbank`'s
// marker; anything else stays. Failures are ignored.
void eigenen_ordner_entfernen(const std::filesystem::path& ordner, const std::string& datenbank);

// The connection file of the database at `pfad` as the bridge looks for it:
// agent.json of merkwerk.db unless that file is somebody else's, then
// "merkwerk.db-agent.json"; "NAME-agent.json" for any other name.
std::filesystem::path verbindungsdatei(const std::filesystem::path& datenbank_pfad);

// Whether the file at `pfad` is absent or one of our connection files
// (a JSON object with "port" and "url" and nothing else).
bool verbindungsdatei_frei(const std::filesystem::path& pfad);
