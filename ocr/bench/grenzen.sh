#!/usr/bin/env bash
# mw-ocr at its limits: peak memory and time on large phone photos, and a PDF whose pages take
# minutes to draw next to a photo uploaded behind it.
#
#   ocr/bench/grenzen.sh [BUILD_DIR]
#
# Photos: the committed photo with a perspective, scaled to 12, 108 and 200 megapixels as JPEG.
# PDF: 30 pages sharing one content stream of 400,000 stroked lines (about 8.5 MB), read with the
# default time limits (MW_OCR_SEITENZEIT unset). The application recognises one file at a time in
# the order of arrival, so the photo "uploaded" a second after the PDF is read once mw-ocr is done
# with the PDF; printed: the PDF's time, and when the photo was done counted from its upload.
set -euo pipefail

hier=$(cd "$(dirname "$0")" && pwd)
build=${1:-$hier/../../build}
fixtures=$hier/../tests/fixtures
mwocr=$build/bin/mw-ocr
gross=$build/ocr/tests/mw-ocr-grossbild
langsam=$build/ocr/tests/mw-ocr-langsames-pdf
for p in "$mwocr" "$gross" "$langsam" /usr/bin/time; do
  [ -x "$p" ] || { echo "Fehlt: $p (erst bauen, scripts/einrichten.sh)" >&2; exit 1; }
done
unset MW_OCR_SEITENZEIT OMP_THREAD_LIMIT

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf '%-32s %9s %9s %9s\n' Eingabe MB-Datei Sekunden MB-Spitze
for groesse in "4000 3000 12" "12000 9000 108" "16330 12247 200"; do
  read -r b h mp <<< "$groesse"
  "$gross" "$fixtures/foto-5-schraeg.jpg" "$tmp/foto.jpg" "$b" "$h"
  /usr/bin/time -f '%e %M' -o "$tmp/zeit" "$mwocr" "$tmp/foto.jpg" "$tmp/vorschau.jpg" > "$tmp/aus.json" || true
  read -r s kb < "$tmp/zeit"
  printf '%-32s %9.1f %9.2f %9.0f\n' "foto ${b}x${h} ($mp MP) jpg" "$(du -m "$tmp/foto.jpg" | cut -f1)" "$s" \
    "$(awk -v k="$kb" 'BEGIN {print k / 1024}')"
  grep -q '"seiten":1' "$tmp/aus.json" || echo "  nicht gelesen: $(head -c 200 "$tmp/aus.json")"
done

"$langsam" "$tmp/striche.pdf" 30 400000
"$gross" "$fixtures/foto-5-schraeg.jpg" "$tmp/foto.jpg" 4000 3000
start=$(date +%s.%N)
/usr/bin/time -f '%e %M' -o "$tmp/zeit" "$mwocr" "$tmp/striche.pdf" "$tmp/v1.jpg" > "$tmp/pdf.json" || true
read -r s kb < "$tmp/zeit"
printf '%-32s %9.1f %9.2f %9.0f\n' "pdf 30 Seiten, 400000 Striche" "$(du -m "$tmp/striche.pdf" | cut -f1)" "$s" \
  "$(awk -v k="$kb" 'BEGIN {print k / 1024}')"
echo "  übersprungen: $(grep -o 'ließ sich nicht lesen' "$tmp/pdf.json" | wc -l) von 30 Seiten"
"$mwocr" "$tmp/foto.jpg" "$tmp/v2.jpg" > /dev/null
ende=$(date +%s.%N)
awk -v a="$start" -v e="$ende" 'BEGIN {printf "foto eine Sekunde nach dem PDF: nach %.1f s erkannt\n", e - a - 1}'
