#pragma once
// The database file: where it lives, how a connection is opened, and the
// schema with its migration steps (SQLite's user_version counts them).
// One connection serves the whole process; see store.hpp for how it is used.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <SQLiteCpp/Database.h>

namespace db {

using Verbindung = SQLite::Database;

inline constexpr int SCHEMA_VERSION = 8;

// Failure of opening, folder creation, pragmas or a migration step; what()
// carries the operating system's or SQLite's own text.
struct Fehler : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Opens (and creates) the file, creating missing parent folders with mode
// 0700, then runs einrichten. Refuses an empty path and one holding NUL.
std::unique_ptr<Verbindung> oeffnen(const std::filesystem::path& pfad);

// A fresh in-memory database with the full schema.
std::unique_ptr<Verbindung> im_speicher();

// Pragmas, then every pending migration step, each in its own transaction.
void einrichten(Verbindung& v);

// Runs the steps only up to version `bis` (tests build old files with it).
void einrichten_bis(Verbindung& v, int bis);

// Creates the folder and its missing parents with mode 0700; existing
// folders keep their mode.
void ordner_anlegen(const std::filesystem::path& ordner);

}  // namespace db
