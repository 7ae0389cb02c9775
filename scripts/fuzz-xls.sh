#!/usr/bin/env bash
# Fuzzes the .xls reader of the card import under AddressSanitizer and UBSan:
# builds the reader with a small driver, then sends mutated copies of the
# .xls fixtures through it. Fails on any sanitizer report and on any file
# the reader leaves in its temporary folder.
#   scripts/fuzz-xls.sh [runs, default 20000] [seed, default 1]
set -euo pipefail
cd "$(dirname "$0")/.."
runden=${1:-20000}
start=${2:-1}
aus=build/fuzz-xls
mkdir -p "$aus"
echo "Baue den Leser mit AddressSanitizer und UBSan ..."
g++ -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I server/src -I server/tests $(pkg-config --cflags libarchive) \
  server/tests/karten/xls_fuzz.cpp server/src/karten/tabelle/*.cpp server/src/basis/text.cpp \
  $(pkg-config --libs libarchive) -lpugixml -licui18n -licuuc \
  -o "$aus/xls_fuzz"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "$runden veränderte .xls-Dateien ..."
TMPDIR="$tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$aus/xls_fuzz" "$runden" "$start" server/tests/fixtures/karten/*.xls
if [ -n "$(ls -A "$tmp")" ]; then
  echo "Zurückgelassene Dateien:" >&2
  ls -la "$tmp" >&2
  exit 1
fi
echo "Keine Meldung der Sanitizer, keine Datei zurückgelassen."
