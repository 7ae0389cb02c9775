#!/usr/bin/env bash
# What the event loops of both listeners take on themselves: /api/ping on
# each while eight senders post 64 KiB bodies of empty objects to /mcp
# without a key (bodies a route may try on the loop are parsed there).
# Runs a fresh program in a network namespace of its own, with the home
# listener on and one paired device.
#   bash server/bench/schleife.sh [merkwerk, default build/bin/merkwerk] [seconds, default 10]
set -uo pipefail
QUELLE=$(cd "$(dirname "$0")/../.." && pwd)
MERKWERK=${1:-$QUELLE/build/bin/merkwerk}
DAUER=${2:-10}
if [ "${MW_NETNS_INNEN:-}" != 1 ]; then
  MW_NETNS_INNEN=1 exec unshare -rn bash "$0" "$MERKWERK" "$DAUER"
fi
T=$(mktemp -d)
trap '[ -n "${MW_PID:-}" ] && kill "$MW_PID" 2>/dev/null; wait 2>/dev/null; rm -rf "$T"' EXIT
. "$QUELLE/scripts/heimnetz_start.sh"
heimnetz_starten "$MERKWERK"
python3 "$QUELLE/server/bench/schleife.py" 8794 "$port" "$DAUER"
