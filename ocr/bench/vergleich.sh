#!/usr/bin/env bash
# Compares mw-ocr with the tesseract command-line program on the same pages and languages, and
# measures mw-ocr's peak memory on large inputs.
#
#   ocr/bench/vergleich.sh [BUILD_DIR] [SEITE ...]
#
# Each page needs a reference text: the same name with .txt, else deutsch.txt in its folder (the
# committed photos foto-*.jpg show that page). Default pages: the straight typeset page deutsch.png,
# the committed phone photos of it and the tests' generated photo corpus (ocr/tests/korpus; KORPUS=0
# leaves it out). Both programs run RUNDEN times per page (default 5), alternating. mw-ocr runs
# without OMP_THREAD_LIMIT, as the application starts it (it keeps to one thread); tesseract gets
# OMP_THREAD_LIMIT (default 1, its fastest setting on a busy machine, so the machine's core count
# does not decide). mw-ocr's time includes decoding, photo preparation, the preview JPEG and its
# JSON; tesseract writes plain text.
# Printed per page: median wall time of each, the ratio mw-ocr/tesseract on that page and against
# tesseract on the straight page (the first one), both character error rates, mw-ocr's peak memory.
# Then (GROSS=0 skips it) peak memory and time of one run on a 12-megapixel photo and on
# 10000 x 10000 pictures in every format the machine can write.
set -euo pipefail

hier=$(cd "$(dirname "$0")" && pwd)
build=${1:-$hier/../../build}
shift || true
seiten=("$@")
fixtures=$hier/../tests/fixtures
if [ ${#seiten[@]} -eq 0 ]; then
  seiten=("$fixtures/deutsch.png")
  for f in "$fixtures"/foto-*.jpg; do seiten+=("$f"); done
  # The generated photo corpus of the tests (KORPUS=0 leaves it out), made once in the build folder.
  if [ "${KORPUS:-1}" != 0 ]; then
    korpus=$build/ocr/tests/korpus
    python3 "$hier/../tests/korpus/korpus.py" bereit "$korpus" -j "${JOBS:-3}"
    for f in "$korpus"/foto-*.jpg; do seiten+=("$f"); done
  fi
fi
runden=${RUNDEN:-5}
omp=${OMP_THREAD_LIMIT:-1}
unset OMP_THREAD_LIMIT

mwocr=$build/bin/mw-ocr
rate=$build/ocr/tests/mw-ocr-fehlerrate
gross=$build/ocr/tests/mw-ocr-grossbild
for p in "$mwocr" "$rate" "$gross" "$(command -v tesseract || true)" /usr/bin/time; do
  [ -n "$p" ] && [ -x "$p" ] || { echo "Fehlt: ${p:-tesseract} (erst bauen, scripts/einrichten.sh)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# lauf DATEI PROGRAMM...: runs the program, appends "seconds kilobytes" to DATEI.
lauf() {
  local datei=$1
  shift
  /usr/bin/time -f '%e %M' -o "$tmp/zeit" "$@"
  cat "$tmp/zeit" >> "$datei"
}
referenz() {
  local ref=${1%.*}.txt
  [ -f "$ref" ] || ref=$(dirname "$1")/deutsch.txt
  [ -f "$ref" ] || { echo "Keine Referenz zu $1" >&2; exit 1; }
  echo "$ref"
}

printf '%-22s %9s %9s %7s %7s %8s %8s %7s\n' Seite mw-ocr/s tess/s Faktor F-gerade CER-mw CER-tess MB-mw
gerade=
for seite in "${seiten[@]}"; do
  ref=$(referenz "$seite")
  : > "$tmp/mw.t"; : > "$tmp/ts.t"
  for _ in $(seq "$runden"); do
    lauf "$tmp/mw.t" "$mwocr" "$seite" "$tmp/vorschau.jpg" > "$tmp/mw.json"
    OMP_THREAD_LIMIT=$omp lauf "$tmp/ts.t" tesseract "$seite" "$tmp/ts" -l deu+eng --oem 1 --psm 3 2> /dev/null
  done
  mw=$(cut -d' ' -f1 "$tmp/mw.t" | median)
  ts=$(cut -d' ' -f1 "$tmp/ts.t" | median)
  kb=$(cut -d' ' -f2 "$tmp/mw.t" | sort -g | tail -1)
  [ -n "$gerade" ] || gerade=$ts
  faktor=$(awk -v a="$mw" -v b="$ts" 'BEGIN {print a / b}')
  cer_mw=$("$rate" "$ref" "$tmp/mw.json" --json)
  cer_ts=$("$rate" "$ref" "$tmp/ts.txt")
  printf '%-22s %9.3f %9.3f %7.3f %7.3f %8s %8s %7.0f\n' "$(basename "$seite")" "$mw" "$ts" \
    "$faktor" "$(awk -v a="$mw" -v b="$gerade" 'BEGIN {print a / b}')" \
    "$cer_mw" "$cer_ts" "$(awk -v k="$kb" 'BEGIN {print k / 1024}')"
  echo "$faktor $cer_mw $cer_ts" >> "$tmp/alle"
done
echo "tesseract mit OMP_THREAD_LIMIT=$omp, $runden Runden, Median; F-gerade: mw-ocr gegen tesseract auf der ersten Seite"
# quantil SPALTE Q: the Q-quantile (0..1) of a column of all pages.
quantil() { cut -d' ' -f"$1" "$tmp/alle" | sort -g | awk -v q="$2" '{a[NR]=$1} END {i=1+q*(NR-1); j=int(i); print (j>=NR) ? a[NR] : a[j]+(a[j+1]-a[j])*(i-j)}'; }
echo "Alle ${#seiten[@]} Seiten: Faktor Median $(quantil 1 0.5); CER mw-ocr Median $(quantil 2 0.5)," \
  "90. Perzentil $(quantil 2 0.9), höchstens $(quantil 2 1); CER tesseract Median $(quantil 3 0.5)," \
  "90. Perzentil $(quantil 3 0.9)"

[ "${GROSS:-1}" = 0 ] && exit 0
echo
printf '%-28s %9s %9s %8s\n' Eingabe Sekunden MB-Spitze CER
# A 12-megapixel phone photo: the committed photo with a perspective, scaled up.
"$gross" "$fixtures/foto-5-schraeg.jpg" "$tmp/foto-12mp.jpg" 4000 3000
: > "$tmp/g.t"
lauf "$tmp/g.t" "$mwocr" "$tmp/foto-12mp.jpg" "$tmp/vorschau.jpg" > "$tmp/mw.json"
read -r s kb < "$tmp/g.t"
printf '%-28s %9.2f %9.0f %8s\n' "foto 4000x3000 (12 MP) jpg" "$s" "$(awk -v k="$kb" 'BEGIN {print k / 1024}')" \
  "$("$rate" "$fixtures/deutsch.txt" "$tmp/mw.json" --json)"
for endung in png jpg tif bmp pnm webp jp2 heic pdf; do
  "$gross" "$fixtures/deutsch.png" "$tmp/gross.$endung" 10000 10000 2> /dev/null || { echo "$endung: nicht schreibbar"; continue; }
  : > "$tmp/g.t"
  lauf "$tmp/g.t" "$mwocr" "$tmp/gross.$endung" "$tmp/vorschau.jpg" > /dev/null 2>&1 || true
  read -r s kb < "$tmp/g.t"
  printf '%-28s %9.2f %9.0f\n' "10000x10000 $endung" "$s" "$(awk -v k="$kb" 'BEGIN {print k / 1024}')"
  rm -f "$tmp/gross.$endung"
done
