#!/bin/sh
# mw-ocr runs the engine's OpenMP regions itself (ocr/src/einzelfaden.hpp). That holds only while
# the engine's library imports no OpenMP entry point beyond those the program defines and the two
# queries of a thread's place in its team, and while the program exports its definitions, so that
# the dynamic linker binds the library's calls to them.
# einzelfaden_importe.sh <mw-ocr>
set -eu
programm=$1
eigene="GOMP_parallel GOMP_parallel_sections GOMP_sections_end_nowait GOMP_sections_next"
erlaubt="$eigene omp_get_num_threads omp_get_thread_num"
bibliothek=$(ldd "$programm" | awk '/libtesseract/ { print $3 }')
if [ -z "$bibliothek" ]; then echo "mw-ocr links no libtesseract" >&2; exit 1; fi
importe=$(nm -D --undefined-only "$bibliothek" | awk '{ sub(/@.*/, "", $2); print $2 }' | grep -E '^(GOMP|omp)_' | sort -u)
if [ -z "$importe" ]; then echo "$bibliothek imports no OpenMP entry point" >&2; exit 1; fi
fehler=0
for i in $importe; do
  case " $erlaubt " in
    *" $i "*) ;;
    *) echo "$bibliothek imports $i, which mw-ocr does not handle on one thread" >&2; fehler=1 ;;
  esac
done
exportiert=$(nm -D --defined-only "$programm" | awk '{ print $3 }')
for e in $eigene; do
  if ! echo "$exportiert" | grep -qx "$e"; then echo "mw-ocr does not export $e" >&2; fehler=1; fi
done
exit $fehler
