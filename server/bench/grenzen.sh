#!/usr/bin/env bash
# Runs server/bench/grenzen.py against a fresh program in a network namespace
# of its own (only its loopback device), with the home listener on and one
# paired device.
#   bash server/bench/grenzen.sh [merkwerk, default build/bin/merkwerk]
set -uo pipefail
QUELLE=$(cd "$(dirname "$0")/../.." && pwd)
MERKWERK=${1:-$QUELLE/build/bin/merkwerk}
if [ "${MW_NETNS_INNEN:-}" != 1 ]; then
  MW_NETNS_INNEN=1 exec unshare -rn bash "$0" "$MERKWERK"
fi
T=$(mktemp -d)
trap '[ -n "${MW_PID:-}" ] && kill "$MW_PID" 2>/dev/null; wait 2>/dev/null; rm -rf "$T"' EXIT
ip link set lo up
ulimit -n 65536 2>/dev/null || true
mkdir -p "$T/bin"
printf '#!/bin/sh\nexec sleep 3600\n' > "$T/bin/avahi-publish-service"
chmod +x "$T/bin/avahi-publish-service"
export PATH="$T/bin:$PATH" MW_FERN_PORT=8795 MW_OHNE_SCHLUESSELBUND=1
unset DISPLAY WAYLAND_DISPLAY
MW_DB="$T/merkwerk.db" "$MERKWERK" >"$T/aus.log" 2>&1 &
MW_PID=$!
B=http://127.0.0.1:8794
for _ in $(seq 300); do curl -sf "$B/api/ping" >/dev/null && break; sleep 0.1; done
J=(-H 'Content-Type: application/json')
port=$(curl -s -X PUT "${J[@]}" -d '{"an":true}' "$B/api/fern" | jq -r .port)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/api/ping" && break; sleep 0.1; done
code=$(curl -s -X POST "$B/api/fern/code" | jq -r .code)
curl -s -c "$T/kekse" -X POST "${J[@]}" -d "{\"code\":\"$code\"}" "http://127.0.0.1:$port/api/koppeln" >/dev/null
keks=$(awk '$6 == "mw_geraet" {print $7}' "$T/kekse")
kind=$(curl -s -X POST "${J[@]}" -d '{"name":"Lena","schulstufe":5}' "$B/api/kinder" | jq -r .id)
python3 "$QUELLE/server/bench/grenzen.py" "$MW_PID" 8794 "$port" "$keks" "$kind"
