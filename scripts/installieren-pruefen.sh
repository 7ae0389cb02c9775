#!/usr/bin/env bash
# Tries the installer the way a fresh Debian 12 meets it: a minimal bookworm
# (debootstrap --variant=minbase) from the Debian mirror apt uses on this
# machine, the project's committed tree copied in (git archive), and
#   1. `bash scripts/installieren.sh` as root with nothing built: it must
#      install what building needs, build merkwerk and mw-ocr and lay out
#      the installation with a valid launcher entry; the installed merkwerk
#      must start and serve its page, and mw-ocr must read a page;
#   2. the compilers removed, `bash scripts/installieren.sh` again: the
#      run-time branch must need none, and the program must start again.
# Needs root and the mirror, and takes many minutes: not part of the tests.
#   bash scripts/installieren-pruefen.sh [revision, default HEAD]
# CMAKE_BUILD_PARALLEL_LEVEL (default 4) is handed to the build inside.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "Bitte als root starten." >&2; exit 1; }
rev=${1:-HEAD}
git rev-parse --verify -q "$rev^{commit}" >/dev/null || { echo "keine Revision: $rev" >&2; exit 1; }

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null
fi
# The mirror of bookworm in apt's sources (deb822 or one-line form).
spiegel=$(awk '/^URIs:/ {u=$2} /^Suites:/ && / bookworm( |$)/ && u {print u; exit}' \
            /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[ -n "$spiegel" ] || spiegel=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
[ -n "$spiegel" ] || spiegel=http://deb.debian.org/debian

wurzel=$(mktemp -d /var/tmp/quarzmolch-frisch-XXXXXX)
eingehaengt=()
pid=
aufraeumen() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  for ((i = ${#eingehaengt[@]} - 1; i >= 0; i--)); do umount -l "${eingehaengt[i]}" 2>/dev/null || true; done
  # Only once nothing is mounted below it any more.
  if ! grep -q " $wurzel/" /proc/mounts; then rm -rf "$wurzel"; else echo "bleibt eingehängt: $wurzel" >&2; fi
}
trap aufraeumen EXIT
einhaengen() {  # einhaengen <target below the root> <mount arguments…>
  local ziel="$wurzel/$1"
  shift
  mkdir -p "$ziel"
  mount "$@" "$ziel"
  eingehaengt+=("$ziel")
}
im() {  # a command as root in the fresh system, with a clean environment
  chroot "$wurzel" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-4}" "$@"
}
sekunden() { date +%s; }
bericht=()
schritt() {  # schritt <what> <start time>
  bericht+=("$(printf '%-58s %5d s' "$1" $(($(sekunden) - $2)))")
  echo "== $1: fertig nach $(($(sekunden) - $2)) s"
}

# The installed program must start there (without a display it serves in
# the foreground and prints its address), serve its page and answer a
# ping, and mw-ocr must read the German test page.
starten_pruefen() {
  rm -rf "$wurzel/tmp/probe" && mkdir -p "$wurzel/tmp/probe"
  im /bin/sh -c 'MW_DB=/tmp/probe/merkwerk.db MW_OHNE_SCHLUESSELBUND=1 \
      exec /root/.local/opt/quarzmolch/Contents/bin/merkwerk' >"$wurzel/tmp/probe/aus" 2>&1 &
  pid=$!
  local adresse=
  for _ in $(seq 300); do
    adresse=$(sed -n 's/.*läuft auf \(http:[^ ]*\).*/\1/p' "$wurzel/tmp/probe/aus")
    [ -n "$adresse" ] && break
    sleep 0.2
  done
  [ -n "$adresse" ] || { echo "merkwerk startet nicht:"; cat "$wurzel/tmp/probe/aus"; return 1; }
  # The fresh system shares this machine's network: its loopback is ours.
  curl -sf "${adresse}api/ping" >/dev/null || { echo "kein /api/ping"; return 1; }
  local seite
  seite=$(curl -sf "$adresse") && grep -q "Quarzmolch" <<<"$seite" || { echo "keine Seite"; return 1; }
  kill "$pid"
  wait "$pid" || true
  pid=
  cp ocr/tests/fixtures/deutsch.png "$wurzel/tmp/probe/"
  im /root/.local/opt/quarzmolch/Contents/bin/mw-ocr /tmp/probe/deutsch.png /tmp/probe/vorschau.jpg \
    >"$wurzel/tmp/probe/ocr.json"
  grep -q 'Wölfe' "$wurzel/tmp/probe/ocr.json" || { echo "mw-ocr liest nichts:"; cat "$wurzel/tmp/probe/ocr.json"; return 1; }
  im desktop-file-validate /root/.local/share/applications/app.quarzmolch.merkwerk.desktop
  echo "merkwerk antwortet auf $adresse, mw-ocr liest, der Starter ist gültig"
}

t=$(sekunden)
echo "== debootstrap --variant=minbase bookworm von $spiegel nach $wurzel"
debootstrap --variant=minbase bookworm "$wurzel" "$spiegel" >"$wurzel.debootstrap.log" 2>&1 \
  || { tail -20 "$wurzel.debootstrap.log"; exit 1; }
rm -f "$wurzel.debootstrap.log"
schritt "frisches Debian 12 (minbase)" "$t"

git archive --prefix=quarzmolch/ "$rev" | tar -x -C "$wurzel/root"
cp /etc/resolv.conf "$wurzel/etc/resolv.conf"
einhaengen proc -t proc proc
einhaengen sys -t sysfs sys
einhaengen dev --bind /dev
einhaengen dev/pts -t devpts devpts
einhaengen tmp -t tmpfs tmpfs

t=$(sekunden)
echo "== bash scripts/installieren.sh (nichts gebaut; $(git rev-parse --short "$rev"))"
im /bin/bash -c 'cd /root/quarzmolch && bash scripts/installieren.sh'
schritt "installieren.sh auf dem frischen System (Pakete, Bau, Installation)" "$t"
gebaut=$(find "$wurzel/root/quarzmolch/build/bin" -maxdepth 1 -type f -printf '%f\n' | sort | tr '\n' ' ')
echo "gebaut: $gebaut"
[ "$gebaut" = "merkwerk mw-ocr " ] || { echo "anderes gebaut als die beiden Programme: $gebaut"; exit 1; }
t=$(sekunden)
starten_pruefen
schritt "das installierte Programm startet" "$t"

t=$(sekunden)
echo "== ohne Compiler: bash scripts/installieren.sh noch einmal"
im /bin/sh -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q gcc-12 g++-12 cpp-12 >/dev/null'
! im /bin/sh -c 'command -v c++ || command -v cc || command -v gcc' || { echo "noch ein Compiler da"; exit 1; }
im /bin/bash -c 'cd /root/quarzmolch && bash scripts/installieren.sh'
schritt "installieren.sh ohne Compiler (nur Laufzeit)" "$t"
t=$(sekunden)
starten_pruefen
schritt "das installierte Programm startet wieder" "$t"

echo
echo "Ergebnis ($(git rev-parse --short "$rev"), Spiegel $spiegel):"
printf '  %s\n' "${bericht[@]}"
echo "Alles gut."
