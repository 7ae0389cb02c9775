#pragma once
// The one way this program starts other programs: posix_spawn from an
// argument vector (never through a shell), standard input from /dev/null,
// every descriptor above 2 closed in the child, SIGPIPE back to its default
// there, and the child always reaped: either waited for, or handed to a
// detached thread that waits for it. SIGCHLD is left alone on purpose:
// ignoring it process-wide would make waiting for a child impossible.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace prozess {

struct Optionen {
  // false: return right after the start; a detached thread reaps the child.
  bool warten = true;
  // With `warten`: read standard output and standard error through pipes.
  // Otherwise both go to /dev/null.
  bool mitlesen = false;
  // With `warten`: once this much time has passed since the start, the child
  // is killed (SIGKILL) and reaped; `zu_lange` tells.
  std::optional<std::chrono::milliseconds> frist;
  // With `mitlesen`: once either stream holds more than this many bytes, the
  // child is killed and reaped; `zu_gross` tells. 0: no cap.
  std::size_t obergrenze = 0;
  // Without `warten`: the child leads a process group of its own and is not
  // reaped here; the caller ends it with `gruppe_beenden`.
  bool eigene_gruppe = false;
};

struct Ergebnis {
  bool gestartet = false;
  pid_t pid = -1;             // with `eigene_gruppe`
  int startfehler = 0;        // errno of a failed start
  std::optional<int> code;    // exit code when the child ended normally (with `warten`)
  std::optional<int> signal;  // the signal that ended it (with `warten`)
  std::string ausgabe;        // standard output (with `mitlesen`)
  std::string fehlerausgabe;  // standard error (with `mitlesen`)
  bool zu_lange = false;      // killed at `frist`
  bool zu_gross = false;      // killed at `obergrenze`
};

// Starts argumente[0] (a path, or a name looked up in PATH) with argumente as
// its argument vector. Never throws for a program that cannot be started:
// `gestartet` is false then.
Ergebnis starten(const std::vector<std::string>& argumente, const Optionen& o = {});

// Ends a child started with `eigene_gruppe` and its whole group (SIGTERM,
// after two seconds SIGKILL) and reaps it.
void gruppe_beenden(pid_t pid);

// Opens a file, folder or address with the desktop's default program
// (xdg-open), without waiting; failures are not reported.
void oeffnen(const std::string& ziel);

// Replaces the opener program (tests point it at a harmless stand-in); an
// empty name restores xdg-open.
void oeffner_setzen(const std::string& programm);

}  // namespace prozess
