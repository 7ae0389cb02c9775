#!/usr/bin/env bash
# Fuzzes what the updater reads from outside under AddressSanitizer and
# UBSan: builds the archive checks, the exchange of the installation, the
# release description, trusted comment and signature readers with a small
# driver (server/tests/update/archiv_fuzz.cpp), then lays damaged archives
# into an installation in a temporary folder and reads mutated descriptions
# and signatures. Fails on any sanitizer report, an installation that is not
# whole afterwards, or anything left in the temporary folder. A short run is
# part of the tests (update_fuzz_kurz).
#   scripts/fuzz-update.sh [runs, default 20000] [seed, default 1]
set -euo pipefail
cd "$(dirname "$0")/.."
runden=${1:-20000}
start=${2:-1}
aus=build/fuzz-update
mkdir -p "$aus"
echo "Baue die Prüfungen mit AddressSanitizer und UBSan ..."
# the driver and every module it uses, as the build's mw_update_fuzz
g++ -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I server/src -I server/tests $(pkg-config --cflags libarchive libsodium) \
  server/tests/update/archiv_fuzz.cpp server/src/update/einspielen.cpp server/src/update/beschreibung.cpp \
  server/src/update/minisign.cpp server/src/basis/base64.cpp server/src/basis/datei.cpp \
  server/src/basis/jsontext.cpp server/src/basis/prozess.cpp \
  $(pkg-config --libs libarchive libsodium) -lcrypto -lz -pthread \
  -o "$aus/archiv_fuzz"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "$runden Durchläufe ..."
TMPDIR="$tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$aus/archiv_fuzz" "$runden" "$start"
if [ -n "$(ls -A "$tmp")" ]; then
  echo "Zurückgelassene Dateien:" >&2
  ls -la "$tmp" >&2
  exit 1
fi
echo "Keine Meldung der Sanitizer, jede Installation ganz, keine Datei zurückgelassen."
