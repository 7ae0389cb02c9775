#!/usr/bin/env bash
# The restart after a signed update, with remote access on: the process
# becomes the installed program under the same id, and afterwards exactly
# one announcer runs (the new image's), none once remote access is switched
# off, and no child of the old image is left behind. Before that, an update
# whose program cannot start: the previous program is put back and the
# update reports its failure.
#   neustart_test.sh <neustart_probe> <merkwerk>
set -euo pipefail
probe="$1"
merkwerk="$2"
tmp=$(mktemp -d)
pids=()
aufraeumen() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap aufraeumen EXIT
unset DISPLAY WAYLAND_DISPLAY
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" MW_DB="$tmp/daten/merkwerk.db"
export MW_FERN_PORT=0
mkdir -p "$HOME" "$tmp/bin" "$tmp/feed"

# A stand-in announcer that runs until it is ended.
cat >"$tmp/bin/avahi-publish-service" <<'EOS'
#!/bin/sh
exec sleep 300
EOS
chmod +x "$tmp/bin/avahi-publish-service"
export PATH="$tmp/bin:$PATH"
# The announcer shells of the program under test (other tests may run their own).
ankuendiger() { pgrep -f "_quarzmolch._tcp" -P "$pid" | wc -l || true; }

# The installation, and updates signed by the test's key: one whose program
# is the real one (without its debugging information, to keep the archive
# small), one whose program this machine cannot start (its loader is
# missing).
bundle="$tmp/opt/quarzmolch"
mkdir -p "$bundle/Contents/bin"
echo '{"id": "app.quarzmolch.merkwerk", "version": "0.2.19"}' >"$bundle/Contents/Info.json"
cp "$probe" "$bundle/Contents/bin/merkwerk"
minisign -G -W -f -p "$tmp/k.pub" -s "$tmp/k.sec" >/dev/null
lader=$(readelf -l "$merkwerk" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
archiv() {  # archiv <name> <version> <program>
  rm -rf "$tmp/neu" && mkdir -p "$tmp/neu/quarzmolch/Contents/bin"
  echo "{\"id\": \"app.quarzmolch.merkwerk\", \"version\": \"$2\"}" >"$tmp/neu/quarzmolch/Contents/Info.json"
  cp "$3" "$tmp/neu/quarzmolch/Contents/bin/merkwerk"
  tar -czf "$tmp/feed/$1" -C "$tmp/neu" quarzmolch
  minisign -S -s "$tmp/k.sec" -m "$tmp/feed/$1" >/dev/null
}
strip -o "$tmp/merkwerk" "$merkwerk"
python3 - "$tmp/merkwerk" "$tmp/ohne-lader" "$lader" <<'EOS'
import sys
b = open(sys.argv[1], 'rb').read()
lader = sys.argv[3].encode()
open(sys.argv[2], 'wb').write(b.replace(lader, lader[:-1] + b'X', 1))
EOS
chmod +x "$tmp/ohne-lader"
archiv q.tar.gz 99.0.0 "$tmp/merkwerk"
archiv kaputt.tar.gz 98.0.0 "$tmp/ohne-lader"
python3 -u -m http.server --bind 127.0.0.1 0 --directory "$tmp/feed" >"$tmp/feed.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do grep -q "port" "$tmp/feed.out" 2>/dev/null && break; sleep 0.1; done
fp=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$tmp/feed.out" | head -1)
anbieten() {  # anbieten <name> <version>
  printf '{"version":"%s","url":"http://127.0.0.1:%s/%s","signature":"%s"}' \
    "$2" "$fp" "$1" "$(base64 -w0 "$tmp/feed/$1.minisig")" >"$tmp/feed/latest.json"
}

"$bundle/Contents/bin/merkwerk" "$bundle" "http://127.0.0.1:$fp/latest.json" "$(base64 -w0 "$tmp/k.pub")" \
  >"$tmp/out" 2>"$tmp/err" &
pid=$!
pids+=($pid)
adresse() {
  for _ in $(seq 300); do
    port=$(jq -r .port "$tmp/daten/agent.json" 2>/dev/null || true)
    [ -n "$port" ] && curl -sf "http://127.0.0.1:$port/api/ping" >/dev/null && { echo "http://127.0.0.1:$port"; return; }
    sleep 0.1
  done
  echo "Server nicht erreichbar" >&2; cat "$tmp/err" >&2; exit 1
}
u=$(adresse)
warten_auf() {  # warten_auf <count>
  for _ in $(seq 100); do [ "$(ankuendiger)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}
curl -sf -X PUT -H 'Content-Type: application/json' -d '{"an":true}' "$u/api/fern" >/dev/null
warten_auf 1 || { echo "keine Ankündigung vor dem Update"; exit 1; }

# A program that cannot start: the old one goes on, the previous contents
# are back, the update is no longer running and says why.
anbieten kaputt.tar.gz 98.0.0
vorher=$(stat -Lc %i "/proc/$pid/exe")
curl -sf -X POST "$u/api/update/installieren" >/dev/null
for _ in $(seq 300); do
  curl -sf "$u/api/update" | jq -e '.zustand.laeuft == false' >/dev/null && break
  sleep 0.1
done
zustand=$(curl -sf "$u/api/update")
jq -e '.zustand.laeuft == false and .zustand.fehler == "Die neue Version ließ sich nicht starten. Die bisherige Version bleibt installiert."' \
  <<<"$zustand" >/dev/null || { echo "nach dem gescheiterten Neustart: $zustand"; cat "$tmp/err"; exit 1; }
[ "$(stat -Lc %i "/proc/$pid/exe")" = "$vorher" ] || { echo "anderes Programm nach dem gescheiterten Neustart"; exit 1; }
grep -q '"0.2.19"' "$bundle/Contents/Info.json" || { echo "nicht zurückgetauscht"; cat "$bundle/Contents/Info.json"; exit 1; }
cmp -s "$probe" "$bundle/Contents/bin/merkwerk" || { echo "altes Programm nicht zurück"; exit 1; }
[ "$(ls -A "$tmp/opt")" = quarzmolch ] || { echo "Reste: $(ls -A "$tmp/opt")"; exit 1; }

# The real program: the process becomes it, under the same id.
anbieten q.tar.gz 99.0.0
rm -f "$tmp/daten/agent.json"
curl -sf -X POST "$u/api/update/installieren" >/dev/null
neu_gestartet() { [ "$(stat -Lc %i "/proc/$pid/exe" 2>/dev/null)" = "$(stat -c %i "$bundle/Contents/bin/merkwerk")" ] \
  && [ "$(stat -c %i "$bundle/Contents/bin/merkwerk")" != "$vorher" ]; }
for _ in $(seq 300); do neu_gestartet && break; sleep 0.1; done
neu_gestartet || { echo "kein Neustart"; cat "$tmp/err"; exit 1; }
grep -q '"99.0.0"' "$bundle/Contents/Info.json" || { echo "nicht eingespielt"; exit 1; }
u=$(adresse)
# The new image removed what the old one left (the previous contents).
[ "$(ls -A "$tmp/opt")" = quarzmolch ] || { echo "Reste nach dem Neustart: $(ls -A "$tmp/opt")"; exit 1; }
warten_auf 1 || { echo "nach dem Neustart $(ankuendiger) Ankündigungen"; exit 1; }
# Give a left-over one the time to show.
sleep 1
[ "$(ankuendiger)" = 1 ] || { echo "nach dem Neustart $(ankuendiger) Ankündigungen"; exit 1; }
! ps -o stat= --ppid "$pid" | grep -q Z || { echo "Zombies nach dem Neustart"; ps -f --ppid "$pid"; exit 1; }

curl -sf -X PUT -H 'Content-Type: application/json' -d '{"an":false}' "$u/api/fern" >/dev/null
warten_auf 0 || { echo "nach dem Ausschalten $(ankuendiger) Ankündigungen"; exit 1; }
echo "Neustart mit genau einer Ankündigung"
