#pragma once
// Keeping the database file whole on its own. Committed changes first land
// in the file's write-ahead log, and the file is locked for this process:
// whoever copies merkwerk.db (a parent making a backup) gets only what the
// log has handed back. So the log is written into the file whenever the
// program has been idle for a while, and at every clean end.
#include <chrono>

struct Zustand;

namespace store {

// How long the program must go without a write before the log is written
// into the file.
inline constexpr std::chrono::milliseconds RUHE_BIS_ZUM_SICHERN{30'000};

// Until the state's stop flag is set: once no work has been committed for
// `ruhe` (writes under db::Nebenbei do not restart the clock, and are saved
// with the rest), writes the log of the real file into it. Sees a file
// moved, replaced or overwritten meanwhile and keeps what was acknowledged
// (db::Verbindung::retten). Never waits for the database; a busy database
// is not idle. Run on a task of its own.
void im_leerlauf_sichern(const Zustand& z, std::chrono::milliseconds ruhe = RUHE_BIS_ZUM_SICHERN);

// For a clean end of the process: waits for the database, writes the log of
// the real file into it and keeps both database slots locked, so no later
// write can land in the log alone. `freigeben` undoes that on the same
// thread (a restart that failed).
void abschliessen(const Zustand& z);
void freigeben(const Zustand& z);

}  // namespace store
