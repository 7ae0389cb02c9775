#!/usr/bin/env bash
# The restart after a signed update, with remote access on: the process
# becomes the installed program under the same id, and afterwards exactly
# one announcer runs (the new image's), none once remote access is switched
# off, and no child of the old image is left behind.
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

# The installation, and an update signed by the test's key whose program
# is the real one.
bundle="$tmp/opt/quarzmolch"
mkdir -p "$bundle/Contents/bin" "$tmp/neu/quarzmolch/Contents/bin"
echo '{"id": "app.quarzmolch.merkwerk", "version": "0.2.19"}' >"$bundle/Contents/Info.json"
cp "$probe" "$bundle/Contents/bin/merkwerk"
echo '{"id": "app.quarzmolch.merkwerk", "version": "99.0.0"}' >"$tmp/neu/quarzmolch/Contents/Info.json"
printf '#!/bin/sh\nexec "%s" "$@"\n' "$merkwerk" >"$tmp/neu/quarzmolch/Contents/bin/merkwerk"
chmod +x "$tmp/neu/quarzmolch/Contents/bin/merkwerk"
tar -czf "$tmp/feed/q.tar.gz" -C "$tmp/neu" quarzmolch
minisign -G -W -f -p "$tmp/k.pub" -s "$tmp/k.sec" >/dev/null
minisign -S -s "$tmp/k.sec" -m "$tmp/feed/q.tar.gz" >/dev/null
python3 -u -m http.server --bind 127.0.0.1 0 --directory "$tmp/feed" >"$tmp/feed.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do grep -q "port" "$tmp/feed.out" 2>/dev/null && break; sleep 0.1; done
fp=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$tmp/feed.out" | head -1)
printf '{"version":"99.0.0","url":"http://127.0.0.1:%s/q.tar.gz","signature":"%s"}' \
  "$fp" "$(base64 -w0 "$tmp/feed/q.tar.gz.minisig")" >"$tmp/feed/latest.json"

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

rm -f "$tmp/daten/agent.json"
curl -sf -X POST "$u/api/update/installieren" >/dev/null
for _ in $(seq 300); do [ "$(readlink "/proc/$pid/exe")" = "$(readlink -f "$merkwerk")" ] && break; sleep 0.1; done
[ "$(readlink "/proc/$pid/exe")" = "$(readlink -f "$merkwerk")" ] || { echo "kein Neustart"; cat "$tmp/err"; exit 1; }
u=$(adresse)
warten_auf 1 || { echo "nach dem Neustart $(ankuendiger) Ankündigungen"; exit 1; }
# Give a left-over one the time to show.
sleep 1
[ "$(ankuendiger)" = 1 ] || { echo "nach dem Neustart $(ankuendiger) Ankündigungen"; exit 1; }
! ps -o stat= --ppid "$pid" | grep -q Z || { echo "Zombies nach dem Neustart"; ps -f --ppid "$pid"; exit 1; }

curl -sf -X PUT -H 'Content-Type: application/json' -d '{"an":false}' "$u/api/fern" >/dev/null
warten_auf 0 || { echo "nach dem Ausschalten $(ankuendiger) Ankündigungen"; exit 1; }
echo "Neustart mit genau einer Ankündigung"
