#!/usr/bin/env bash
# Fuzzes the workbook readers of the card import (.xls, .xlsx, .xlsb, .ods)
# under AddressSanitizer and UBSan: builds the readers with a small driver,
# then sends mutated copies of the workbook fixtures through them. Fails on
# any sanitizer report and on any file the readers leave in their temporary
# folder. A short run is part of the tests (tabelle_fuzz_kurz).
#   scripts/fuzz-xls.sh [runs, default 20000] [seed, default 1]
set -euo pipefail
cd "$(dirname "$0")/.."
runden=${1:-20000}
start=${2:-1}
aus=build/fuzz-xls
mkdir -p "$aus"
echo "Baue die Leser mit AddressSanitizer und UBSan ..."
# the readers and every helper they use, as the build's mw_tabelle_fuzz
g++ -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I server/src -I server/tests $(pkg-config --cflags libarchive expat) \
  server/tests/karten/xls_fuzz.cpp server/src/karten/tabelle/*.cpp server/src/basis/text.cpp \
  server/src/basis/zahl.cpp \
  $(pkg-config --libs libarchive expat) -licui18n -licuuc \
  -o "$aus/xls_fuzz"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "$runden veränderte Arbeitsmappen ..."
TMPDIR="$tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$aus/xls_fuzz" "$runden" "$start" server/tests/fixtures/karten/*.xls server/tests/fixtures/karten/*.xlsx \
  server/tests/fixtures/karten/*.xlsb server/tests/fixtures/karten/*.ods
if [ -n "$(ls -A "$tmp")" ]; then
  echo "Zurückgelassene Dateien:" >&2
  ls -la "$tmp" >&2
  exit 1
fi
echo "Keine Meldung der Sanitizer, keine Datei zurückgelassen."
