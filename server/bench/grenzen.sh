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
. "$QUELLE/scripts/heimnetz_start.sh"
heimnetz_starten "$MERKWERK"
kind=$(curl -s -X POST "${J[@]}" -d '{"name":"Lena","schulstufe":5}' "$B/api/kinder" | jq -r .id)
python3 "$QUELLE/server/bench/grenzen.py" "$MW_PID" 8794 "$port" "$keks" "$kind"
