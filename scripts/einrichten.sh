#!/usr/bin/env bash
# Installs the Debian packages Quarzmolch needs. Idempotent; run as root.
#   bash scripts/einrichten.sh             everything: run time, build and tests
#   bash scripts/einrichten.sh --laufzeit  only what the installed programs need
#   bash scripts/einrichten.sh --bauen     run time and what the build needs
set -euo pipefail

# What the installed programs (merkwerk, mw-ocr) need at run time.
laufzeit=(
  libgtk-3-0 libwebkit2gtk-4.1-0 librsvg2-common
  libsqlite3-0 libssl3 libsodium23 libarchive13 libexpat1 libspdlog1.10 libfmt9 libicu72
  libcurl4 libsecret-1-0 libpcre2-8-0
  libtesseract5 liblept5 tesseract-ocr-deu tesseract-ocr-eng
  libpoppler-cpp0v5 libheif1 libjpeg62-turbo zlib1g libpng16-16 libtiff6
  # Words Tesseract's own lists lack (German compounds) are looked up in these
  libhunspell-1.7-0 hunspell-de-de hunspell-en-us
  # Opening the data folder and addresses, the launcher entry, announcing
  # the home-network listener
  xdg-utils desktop-file-utils avahi-utils
)

bauen=(
  # Build tools
  build-essential cmake ninja-build pkg-config git ca-certificates nodejs
  # Server library
  libcpp-httplib-dev nlohmann-json3-dev libsqlitecpp-dev libsqlite3-dev sqlite3
  libssl-dev libsodium-dev libarchive-dev libexpat1-dev
  libspdlog-dev libfmt-dev libicu-dev libcurl4-openssl-dev libsecret-1-dev libpcre2-dev
  # Text recognition
  libtesseract-dev libleptonica-dev tesseract-ocr
  libpoppler-cpp-dev libpoppler-private-dev libheif-dev libjpeg-dev zlib1g-dev libpng-dev libtiff-dev
  libhunspell-dev
  # Desktop window
  libgtk-3-dev libwebkit2gtk-4.1-dev
)

pruefen=(
  # Tests
  libgtest-dev libgmock-dev curl jq dbus dbus-x11 gnome-keyring procps
  # Browser tests (playwright-core from npm drives this chromium)
  chromium fonts-noto-color-emoji
  # The generated photo corpus of the text recognition: typeset in these fonts, photographed by ImageMagick
  fonts-liberation2 fonts-dejavu-core
  # The photographed school-book pages (ocr/tests/lehrbuch): typeset by chromium in these fonts,
  # photographed with numpy and PIL
  fonts-noto-core fonts-open-sans fonts-lato fonts-linuxlibertine fonts-sil-andika fonts-crosextra-carlito
  fonts-texgyre python3-numpy python3-pil
  # All cores busy while mw-ocr reads, to show it gives the same text (ocr/tests/lehrbuch/unter_last.sh)
  stress
  # Window tests under a virtual X server
  xvfb xdotool x11-utils imagemagick
  # Updates: signing test releases
  minisign
  # The exported adapter script and its tests
  python3
  # Network namespaces for the home-network test
  iproute2 util-linux
)

case "${1:-}" in
  --laufzeit) pakete=("${laufzeit[@]}") ;;
  --bauen) pakete=("${laufzeit[@]}" "${bauen[@]}") ;;
  "") pakete=("${laufzeit[@]}" "${bauen[@]}" "${pruefen[@]}") ;;
  *) echo "usage: einrichten.sh [--laufzeit|--bauen]" >&2; exit 2 ;;
esac

fehlend=()
for p in "${pakete[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || fehlend+=("$p")
done
# Debian's nodejs comes without npm (the browser tests need it); a Node.js
# from elsewhere usually brings its own.
[ -n "${1:-}" ] || command -v npm >/dev/null 2>&1 || fehlend+=(npm)

if [ ${#fehlend[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages (run this script as root): ${fehlend[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${fehlend[@]}"
fi
