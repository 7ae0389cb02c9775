#include "einzelfaden.hpp"

namespace {

// The `sections` construct running on this thread: its next section and its count. Constructs
// nest (a section may open a region of its own), so each region keeps the outer one's state.
thread_local unsigned naechsterAbschnitt = 0;
thread_local unsigned abschnitte = 0;

}  // namespace

extern "C" {

// A `parallel` region (also `parallel for` with a static schedule, whose body divides its
// iterations by the two queries above and so takes all of them).
void GOMP_parallel(void (*koerper)(void*), void* daten, unsigned /*faeden*/, unsigned /*merkmale*/) {
  koerper(daten);
}

// A `parallel sections` region: its body asks for sections until there are none left.
void GOMP_parallel_sections(void (*koerper)(void*), void* daten, unsigned /*faeden*/, unsigned anzahl,
                            unsigned /*merkmale*/) {
  const unsigned vorherNaechster = naechsterAbschnitt, vorherAnzahl = abschnitte;
  naechsterAbschnitt = 1;
  abschnitte = anzahl;
  koerper(daten);
  naechsterAbschnitt = vorherNaechster;
  abschnitte = vorherAnzahl;
}

// The next section to run, counted from 1; 0 when all have run.
unsigned GOMP_sections_next() { return naechsterAbschnitt <= abschnitte ? naechsterAbschnitt++ : 0; }

// The end of a `sections` construct without a barrier: with one thread there is nothing to wait for.
void GOMP_sections_end_nowait() {}

}  // extern "C"
