#!/usr/bin/env bash
# Rate of MCP tool calls (the cheapest read tool, list_exams of one child,
# over Streamable HTTP) against GET /api/ping on the same server, both at
# 16 connections with wrk. Target: the tool call reaches at least half of
# the ping rate.
#   bash server/bench/mcp.sh [seconds per run, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
DAUER=${1:-5}
command -v wrk >/dev/null || { echo "wrk fehlt (apt-get install wrk)"; exit 1; }
[ -x build/bin/merkwerk ] || { echo "build/bin/merkwerk fehlt: erst bauen"; exit 1; }

T=$(mktemp -d)
aufraeumen() { kill "${MW:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$T"; }
trap aufraeumen EXIT

unset DISPLAY WAYLAND_DISPLAY
HOME=$T/home MW_OHNE_SCHLUESSELBUND=1 MW_DB="$T/mw/merkwerk.db" build/bin/merkwerk >/dev/null 2>&1 &
MW=$!
for _ in $(seq 200); do [ -s "$T/mw/agent.json" ] && break; sleep 0.05; done
PORT=$(sed -n 's/.*"port": \([0-9]*\).*/\1/p' "$T/mw/agent.json")
B="http://127.0.0.1:$PORT"

curl -sf -H 'Content-Type: application/json' -d '{"name":"Anna","schulstufe":6}' "$B/api/kinder" >/dev/null
KEY=$(curl -sf -H 'Content-Type: application/json' -d '{"name":"Bench","rechte":["read"]}' \
  "$B/api/einstellungen/agent/zugang" | sed -n 's/.*"schluessel":"\([^"]*\)".*/\1/p')
[ -n "$KEY" ] || { echo "kein Schlüssel"; exit 1; }

cat > "$T/mcp.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_exams","arguments":{}}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $KEY"
LUA
# One call by hand: it must be a successful tool result.
curl -sf -H 'Content-Type: application/json' -H "Authorization: Bearer $KEY" \
  -d '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_exams","arguments":{}}}' "$B/mcp" |
  grep -q '"isError":false' || { echo "tools/call schlägt fehl"; exit 1; }

rate() { wrk -t 4 -c 16 -d "${DAUER}s" "$@" | awk '/Requests\/sec/ {print $2}'; }
# The machine's speed drifts between runs: three rounds, each ping run right
# before its tool-call run, and the middle one of the three shares counts.
ANTEILE=()
for runde in 1 2 3; do
  PING=$(rate "$B/api/ping")
  MCP=$(rate -s "$T/mcp.lua" "$B/mcp")
  ANTEIL=$(awk -v a="$MCP" -v b="$PING" 'BEGIN { printf "%.0f", 100 * a / b }')
  ANTEILE+=("$ANTEIL")
  printf 'Runde %d: GET /api/ping %10s/s   POST /mcp list_exams %10s/s   Anteil %3s %%\n' "$runde" "$PING" "$MCP" "$ANTEIL"
done
MITTE=$(printf '%s\n' "${ANTEILE[@]}" | sort -n | sed -n 2p)
printf 'Anteil (Median)  %3s %%  (Ziel: mindestens 50 %%)\n' "$MITTE"
