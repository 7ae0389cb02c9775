#!/usr/bin/env bash
# Reads the same photos with mw-ocr once as the machine is and once with every core busy (stress),
# and compares the two outputs byte for byte: a reading must not depend on the machine's speed.
#
#   ocr/tests/lehrbuch/unter_last.sh [BUILD_DIR] [FOTO ...]
#
# Without photos it takes four of the test's school-book photos (build/ocr/tests/lehrbuch, made if
# missing): the dim one, the dark corner, the flash and the clean one. One photo at a time in each
# round; the load average at the start of each round is printed, since "quiet" on a shared machine
# only means "without our own load". LAST=N starts N busy workers instead of one per core (a
# machine shared with others may be busier than that). Exit status 1 when any output differs.
set -euo pipefail

hier=$(cd "$(dirname "$0")" && pwd)
build=${1:-$hier/../../../build}
shift || true
fotos=("$@")
mwocr=$build/bin/mw-ocr
[ -x "$mwocr" ] || { echo "Fehlt: $mwocr (erst bauen)" >&2; exit 1; }
command -v stress > /dev/null || { echo "Fehlt: stress (scripts/einrichten.sh)" >&2; exit 1; }

if [ ${#fotos[@]} -eq 0 ]; then
  korpus=$build/ocr/tests/lehrbuch
  /usr/bin/python3 "$hier/lehrbuch.py" bereit "$korpus" --seed pruefung --anzahl 12 -j 3
  for lage in daemmrig dunkle_ecke blitz sauber; do
    name=$(awk -F'\t' -v l="$lage" '$2 == l {print $1; exit}' "$korpus/lehrbuch.tsv")
    [ -n "$name" ] && fotos+=("$korpus/$name.jpg")
  done
fi

tmp=$(mktemp -d)
last=
aufraeumen() {
  # stress runs in its own process group (setsid), so the group ends with its workers.
  [ -n "$last" ] && kill -- "-$last" 2> /dev/null || true
  rm -rf "$tmp"
}
trap aufraeumen EXIT

# runde NAME: reads every photo once, one at a time; keeps output and seconds.
runde() {
  echo "$1: Last $(cut -d' ' -f1-3 /proc/loadavg)"
  local i=0
  for f in "${fotos[@]}"; do
    i=$((i + 1))
    local beginn=$SECONDS
    OMP_THREAD_LIMIT=1 "$mwocr" "$f" "$tmp/vorschau.jpg" > "$tmp/$1-$i.json" 2> "$tmp/$1-$i.err" || true
    echo $((SECONDS - beginn)) > "$tmp/$1-$i.s"
  done
}

runde ruhig
setsid stress --cpu "${LAST:-$(nproc)}" --timeout 3600 > /dev/null 2>&1 &
last=$!
sleep 3
runde belastet
kill -- "-$last" 2> /dev/null || true
wait "$last" 2> /dev/null || true
last=

printf '%-40s %8s %10s %s\n' Foto ruhig/s belastet/s Ergebnis
anders=0
i=0
for f in "${fotos[@]}"; do
  i=$((i + 1))
  if cmp -s "$tmp/ruhig-$i.json" "$tmp/belastet-$i.json"; then
    ergebnis=gleich
  else
    ergebnis="VERSCHIEDEN ($(wc -c < "$tmp/ruhig-$i.json") gegen $(wc -c < "$tmp/belastet-$i.json") Bytes)"
    anders=$((anders + 1))
  fi
  printf '%-40s %8s %10s %s\n' "$(basename "$f")" "$(cat "$tmp/ruhig-$i.s")" "$(cat "$tmp/belastet-$i.s")" "$ergebnis"
done
echo "${#fotos[@]} Fotos, $anders verschieden"
[ "$anders" -eq 0 ]
