#!/usr/bin/env bash
# The install target lays out the folder the updater exchanges, and the
# installer writes a launcher entry that starts the installed program.
set -euo pipefail
build="$1"
version="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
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
echo "Installation vollständig"
