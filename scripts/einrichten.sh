#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent; run as root.
set -euo pipefail

pakete=(
  # Build tools
  build-essential cmake ninja-build pkg-config git ca-certificates nodejs
  # Server library
  libcpp-httplib-dev nlohmann-json3-dev libsqlitecpp-dev libsqlite3-dev sqlite3
  libssl-dev libsodium-dev libarchive-dev libpugixml-dev libexpat1-dev
  libspdlog-dev libfmt-dev libicu-dev libcurl4-openssl-dev libsecret-1-dev libpcre2-dev
  # Text recognition
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-deu tesseract-ocr-eng
  libpoppler-cpp-dev libheif-dev libjpeg-dev zlib1g-dev libpng-dev libtiff-dev
  # Tests
  libgtest-dev libgmock-dev curl jq dbus dbus-x11 gnome-keyring
  # Browser tests (playwright-core from npm drives this chromium)
  chromium fonts-noto-color-emoji
  # Desktop window
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # Window tests under a virtual X server
  xvfb xdotool x11-utils imagemagick
  # Updates: signing test releases, the launcher entry
  minisign desktop-file-utils
  # The exported adapter script and its tests
  python3
  # Opening the data folder
  xdg-utils
  # Announcing the home-network listener; network namespaces for its test
  avahi-utils iproute2 util-linux
)

fehlend=()
for p in "${pakete[@]}"; do
  [ "$p" = "#" ] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || fehlend+=("$p")
done
# Debian's nodejs comes without npm; a Node.js from elsewhere usually brings its own.
command -v npm >/dev/null 2>&1 || fehlend+=(npm)

if [ ${#fehlend[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages (run this script as root): ${fehlend[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${fehlend[@]}"
fi
