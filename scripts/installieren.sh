#!/usr/bin/env bash
# Installs Quarzmolch for the current user: lays out the install folder
# (default ~/.local/opt/quarzmolch; the updater exchanges its Contents in
# place) and writes the launcher entry into the user's applications.
#   bash scripts/installieren.sh [folder]
#   bash scripts/installieren.sh --nur-eintrag folder   (only the entry)
# With merkwerk and mw-ocr built in build/, only what they need at run time
# is installed (no compiler; they are rebuilt first where one is at hand);
# otherwise what the build needs is installed and only those two programs
# are built, without the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
nur_eintrag=0
if [ "${1:-}" = "--nur-eintrag" ]; then nur_eintrag=1; shift; fi
ziel="${1:-$HOME/.local/opt/quarzmolch}"
if [ "$nur_eintrag" = 0 ]; then
  if [ -x build/bin/merkwerk ] && [ -x build/bin/mw-ocr ]; then
    bash scripts/einrichten.sh --laufzeit
    if command -v c++ >/dev/null && command -v ninja >/dev/null; then
      cmake --build build --target merkwerk mw-ocr
    fi
  else
    bash scripts/einrichten.sh --bauen
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMW_TESTS=OFF
    cmake --build build --target merkwerk mw-ocr
  fi
  cmake --install build --prefix "$ziel"
fi
id=$(sed -n 's/.*"id": "\([^"]*\)".*/\1/p' "$ziel/Contents/Info.json")
programm="$ziel/Contents/bin/merkwerk"

# A path as a value of the entry, quoted as the program's own renewal of the
# entry quotes it: as an Exec word "%" becomes "%%", and a path with blanks
# or reserved characters is put in double quotes with " ` $ \ escaped; then
# every backslash is doubled for the key file.
reserviert=$' \t\n"\'\\><~|&;$*?#()`='
exec_wort() {
  local p="$1" w i
  w=${p//%/%%}
  for ((i = 0; i < ${#reserviert}; i++)); do
    if [[ "$p" == *"${reserviert:i:1}"* ]]; then
      w=\"$(printf '%s' "$w" | sed 's/["`$\\]/\\&/g')\"
      break
    fi
  done
  printf '%s' "${w//\\/\\\\}"
}
wert() { printf '%s' "${1//\\/\\\\}"; }

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
vorlage="$ziel/Contents/share/quarzmolch/quarzmolch.desktop.in"
# sed with | as separator; the values are escaped for it.
esc() { printf '%s' "$1" | sed 's/[|&\\]/\\&/g'; }
sed -e "s|@EXEC@|$(esc "$(exec_wort "$programm")")|" -e "s|@PROGRAMM@|$(esc "$(wert "$programm")")|" \
    -e "s|@ICON@|$(esc "$(wert "$ziel/Contents/share/icons/quarzmolch.svg")")|" -e "s|@MW_BUNDLE_ID@|$(esc "$id")|" \
    "$vorlage" > "$apps/$id.desktop.tmp"
mv "$apps/$id.desktop.tmp" "$apps/$id.desktop"
command -v update-desktop-database >/dev/null && update-desktop-database "$apps" 2>/dev/null || true
echo "Installiert: $programm"
