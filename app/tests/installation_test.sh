#!/usr/bin/env bash
# The install target lays out the folder the updater exchanges, and the
# installer writes a launcher entry that starts the installed program. At
# its start the installed program removes what an update cut off left
# beside it.
set -euo pipefail
build="$1"
version="$2"
tmp=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; wait; rm -rf "$tmp"' EXIT
ziel="$tmp/opt/quarzmolch"
cmake --install "$build" --prefix "$ziel" >/dev/null
for f in Contents/bin/merkwerk Contents/bin/mw-ocr Contents/Info.json Contents/share/icons/quarzmolch.svg; do
  [ -e "$ziel/$f" ] || { echo "fehlt: $f"; exit 1; }
done
[ -x "$ziel/Contents/bin/merkwerk" ] || { echo "merkwerk nicht ausführbar"; exit 1; }
for p in merkwerk mw-ocr; do
  if readelf -S --wide "$ziel/Contents/bin/$p" | grep -qE '\.(symtab|debug_info) '; then
    echo "$p ist nicht gestrippt"; exit 1
  fi
done
grep -q "\"version\": \"$version\"" "$ziel/Contents/Info.json" || { echo "Version fehlt"; cat "$ziel/Contents/Info.json"; exit 1; }
XDG_DATA_HOME="$tmp/data" bash "$(dirname "$0")/../../scripts/installieren.sh" --nur-eintrag "$ziel" >/dev/null
eintrag=$(ls "$tmp/data/applications/"*.desktop)
grep -qx "Exec=$ziel/Contents/bin/merkwerk" "$eintrag" || { echo "Exec falsch"; cat "$eintrag"; exit 1; }
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$eintrag"; fi

# Leftovers of a process that no longer runs: an exchange and a download.
tot=$(sh -c 'echo $$')
mkdir -p "$tmp/opt/.quarzmolch-update-$tot/neu/quarzmolch/Contents"
echo archiv >"$tmp/opt/.quarzmolch-download-$tot"
env -u DISPLAY -u WAYLAND_DISPLAY MW_DB="$tmp/daten/merkwerk.db" HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" \
  XDG_CONFIG_HOME="$tmp/config" MW_OHNE_SCHLUESSELBUND=1 MW_UPDATE_URL=http://127.0.0.1:9/ \
  MW_KI_URL=http://127.0.0.1:9/v1/messages MW_FERIEN_URL=http://127.0.0.1:9/ \
  "$ziel/Contents/bin/merkwerk" >"$tmp/out" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -q "läuft auf" "$tmp/out" && break; sleep 0.1; done
grep -q "läuft auf" "$tmp/out" || { echo "das installierte Programm startet nicht"; cat "$tmp/out"; exit 1; }
[ "$(ls -A "$tmp/opt")" = quarzmolch ] || { echo "Reste nach dem Start: $(ls -A "$tmp/opt")"; exit 1; }
kill "$pid"
wait "$pid" || true
pid=
echo "Installation vollständig"
