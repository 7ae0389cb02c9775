#!/usr/bin/env bash
# Installs Quarzmolch for the current user: builds, lays out the install
# folder (default ~/.local/opt/quarzmolch; the updater replaces its Contents
# in place) and writes the launcher entry into the user's applications.
#   bash scripts/installieren.sh [folder]
#   bash scripts/installieren.sh --nur-eintrag folder   (only the entry)
set -euo pipefail
cd "$(dirname "$0")/.."
nur_eintrag=0
if [ "${1:-}" = "--nur-eintrag" ]; then nur_eintrag=1; shift; fi
ziel="${1:-$HOME/.local/opt/quarzmolch}"
if [ "$nur_eintrag" = 0 ]; then
  # What the programs need to run; the build's own tools only when there is
  # nothing built yet, the test tools never.
  if [ -x build/bin/merkwerk ] && [ -x build/bin/mw-ocr ]; then
    bash scripts/einrichten.sh --laufzeit
  else
    bash scripts/einrichten.sh --bauen
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build build
  cmake --install build --prefix "$ziel"
fi
id=$(sed -n 's/.*"id": "\([^"]*\)".*/\1/p' "$ziel/Contents/Info.json")
programm="$ziel/Contents/bin/merkwerk"
exec_wert="$programm"
case "$programm" in *[\ \"\\\`\$]*) exec_wert="\"$(printf '%s' "$programm" | sed 's/[\\"`$]/\\&/g')\"" ;; esac
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
vorlage="$ziel/Contents/share/quarzmolch/quarzmolch.desktop.in"
# sed with | as separator; the values are escaped for it.
esc() { printf '%s' "$1" | sed 's/[|&\\]/\\&/g'; }
sed -e "s|@EXEC@|$(esc "$exec_wert")|" -e "s|@PROGRAMM@|$(esc "$programm")|" \
    -e "s|@ICON@|$(esc "$ziel/Contents/share/icons/quarzmolch.svg")|" -e "s|@MW_BUNDLE_ID@|$(esc "$id")|" \
    "$vorlage" > "$apps/$id.desktop.tmp"
mv "$apps/$id.desktop.tmp" "$apps/$id.desktop"
command -v update-desktop-database >/dev/null && update-desktop-database "$apps" 2>/dev/null || true
echo "Installiert: $programm"
