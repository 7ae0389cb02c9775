#!/usr/bin/env bash
# Compares mw-ocr with the tesseract command-line program on the same pages and languages.
#
#   ocr/bench/vergleich.sh [BUILD_DIR] [SEITE.png ...]
#
# Each page needs a reference text beside it (same name, .txt; the committed deutsch.png has
# deutsch.txt). Both programs run RUNDEN times per page (default 9), alternating. mw-ocr runs
# without OMP_THREAD_LIMIT, as the application starts it; tesseract gets OMP_THREAD_LIMIT (default
# 1, its fastest setting on a busy machine, so the machine's core count does not decide).
# mw-ocr's time includes decoding, the preview JPEG and its JSON; tesseract writes plain text.
# Printed per page: median wall time of each, the ratio mw-ocr/tesseract and both character
# error rates.
set -euo pipefail

hier=$(cd "$(dirname "$0")" && pwd)
build=${1:-$hier/../../build}
shift || true
seiten=("$@")
[ ${#seiten[@]} -gt 0 ] || seiten=("$hier/../tests/fixtures/deutsch.png")
runden=${RUNDEN:-9}
omp=${OMP_THREAD_LIMIT:-1}
unset OMP_THREAD_LIMIT

mwocr=$build/bin/mw-ocr
rate=$build/ocr/tests/mw-ocr-fehlerrate
for p in "$mwocr" "$rate" "$(command -v tesseract || true)"; do
  [ -n "$p" ] && [ -x "$p" ] || { echo "Fehlt: ${p:-tesseract} (erst bauen, tesseract-ocr installieren)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

jetzt() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

printf '%-16s %10s %10s %7s %9s %9s\n' Seite mw-ocr/s tesseract/s Faktor CER-mw CER-tess
for seite in "${seiten[@]}"; do
  ref=${seite%.*}.txt
  [ -f "$ref" ] || { echo "Keine Referenz $ref" >&2; exit 1; }
  : > "$tmp/mw.t"; : > "$tmp/ts.t"
  for _ in $(seq "$runden"); do
    a=$(jetzt); "$mwocr" "$seite" "$tmp/vorschau.jpg" > "$tmp/mw.json"; b=$(jetzt)
    awk -v a="$a" -v b="$b" 'BEGIN {print b - a}' >> "$tmp/mw.t"
    a=$(jetzt); OMP_THREAD_LIMIT=$omp tesseract "$seite" "$tmp/ts" -l deu+eng --oem 1 --psm 3 2> /dev/null; b=$(jetzt)
    awk -v a="$a" -v b="$b" 'BEGIN {print b - a}' >> "$tmp/ts.t"
  done
  mw=$(median < "$tmp/mw.t")
  ts=$(median < "$tmp/ts.t")
  printf '%-16s %10.3f %10.3f %7.3f %9s %9s\n' "$(basename "$seite")" "$mw" "$ts" "$(awk -v a="$mw" -v b="$ts" 'BEGIN {print a / b}')" \
    "$("$rate" "$ref" "$tmp/mw.json" --json)" "$("$rate" "$ref" "$tmp/ts.txt")"
done
echo "tesseract mit OMP_THREAD_LIMIT=$omp, $runden Runden, Median"
