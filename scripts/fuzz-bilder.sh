#!/usr/bin/env bash
# Fuzzes mw-ocr's readers of outside files under AddressSanitizer and UBSan: builds the image
# reader (JPEG with its DCT scaling and Exif, PNG with eXIf, TIFF, BMP, HEIC, the rest through the
# image library) and the PDF opening with its media-box check into a small driver, then sends
# mutated copies of small seeds through it. Fails on any sanitizer report.
#   scripts/fuzz-bilder.sh [runs, default 3000] [seed, default 1]
set -euo pipefail
cd "$(dirname "$0")/.."
runden=${1:-3000}
start=${2:-1}
aus=build/fuzz-bilder
mkdir -p "$aus"
echo "Baue die Leser mit AddressSanitizer und UBSan ..."
g++ -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all \
  -I ocr/src $(pkg-config --cflags lept libheif libjpeg libpng libtiff-4 poppler-cpp icu-uc) \
  ocr/tests/bild_fuzz.cpp ocr/src/{bild,bmp,exif,fehler,groesse,jpeg,png,tiff,verkleinern,zeichen}.cpp \
  $(pkg-config --cflags poppler) ocr/src/pdf.cpp \
  $(pkg-config --libs lept libheif libjpeg libpng libtiff-4 poppler-cpp poppler icu-uc) -lz \
  -o "$aus/bild_fuzz"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
f=ocr/tests/fixtures
echo "$runden veränderte Dateien ..."
TMPDIR="$tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$aus/bild_fuzz" "$runden" "$start" "$f/leer.png" "$f/transparent.png" "$f/palette.bmp" "$f/farben.pdf" \
  "$f/gedreht.pdf" "$f/grenze.pdf" "$f/foto.jpg"
echo "Keine Meldung der Sanitizer."
