#!/usr/bin/env bash
# Starts merkwerk headless on a fresh database, then drives it with the
# official MCP client SDK (over HTTP and through `merkwerk --mcp`) and feeds
# the bridge raw lines that no client sends.
# Arguments: the merkwerk program.
set -euo pipefail
MERKWERK=$(realpath "$1")
HIER=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d)
PID=
aufraeumen() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$T"
}
trap aufraeumen EXIT

# The client's packages, installed again only when the lock file changed.
cd "$HIER/sdk"
if ! cmp -s package-lock.json node_modules/.mw-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --prefer-offline >/dev/null
  cp package-lock.json node_modules/.mw-lock
fi

unset DISPLAY WAYLAND_DISPLAY
export HOME=$T/home XDG_CONFIG_HOME=$T/cfg XDG_DATA_HOME=$T/data MW_OHNE_SCHLUESSELBUND=1
export MW_DB=$T/Merkwerk/merkwerk.db
mkdir -p "$HOME" "$T/Merkwerk"

"$MERKWERK" >"$T/out.log" 2>"$T/err.log" &
PID=$!
for _ in $(seq 1 300); do
  [ -s "$T/Merkwerk/agent.json" ] && break
  sleep 0.1
done
[ -s "$T/Merkwerk/agent.json" ] || { echo "agent.json fehlt"; cat "$T/err.log"; exit 1; }
PORT=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).port)' "$T/Merkwerk/agent.json")
export MW_URL=http://127.0.0.1:$PORT MW_MERKWERK=$MERKWERK MW_DATEN=$T/Merkwerk MW_QUELLE=$(cd "$HIER/../../.." && pwd)

node --test --test-reporter=spec client.test.mjs

# Raw lines through the bridge (the key file was written by the client test).
bruecke() { printf "$1" | "$MERKWERK" --mcp; }
pruefen() {  # name, expected, actual
  if [ "$2" != "$3" ]; then echo "FEHLER $1: erwartet [$2], bekommen [$3]"; exit 1; fi
  echo "ok $1"
}
pruefen "leere Zeile" "" "$(bruecke '   \n')"
A=$(bruecke '{\n')
[[ $A == '{"error":{"code":-32700,"message":'*'},"id":null,"jsonrpc":"2.0"}' ]] || { echo "FEHLER -32700: $A"; exit 1; }
echo "ok kein JSON"
A=$(bruecke '\xff\xfe\n{"jsonrpc":"2.0","id":7,"method":"ping"}\n')
[ "$(echo "$A" | wc -l)" = 2 ] && [[ $(echo "$A" | head -1) == *'"code":-32700'* ]] \
  && [ "$(echo "$A" | tail -1)" = '{"id":7,"jsonrpc":"2.0","result":{}}' ] || { echo "FEHLER kein UTF-8: $A"; exit 1; }
echo "ok kein UTF-8"
pruefen "Mitteilung" "" "$(bruecke '{"jsonrpc":"2.0","method":"notifications/initialized"}\n')"
pruefen "Proxy" '{"id":1,"jsonrpc":"2.0","result":{}}' \
  "$(http_proxy=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 bruecke '{"jsonrpc":"2.0","id":1,"method":"ping"}\n')"
A=$(head -c 2097200 /dev/zero | tr '\0' ' ' | sed 's/^/{"jsonrpc":"2.0","id":3,"method":"ping","x":"/; s/$/"}/' | "$MERKWERK" --mcp)
[ "$A" = '{"error":{"code":-32000,"message":"Quarzmolch: 413 Failed to buffer the request body: length limit exceeded"},"id":3,"jsonrpc":"2.0"}' ] || { echo "FEHLER 413: ${A:0:200}"; exit 1; }
echo "ok 413"
rm "$T/Merkwerk/geheim/mcp-claude"
pruefen "ohne Schlüssel" '{"error":{"code":-32000,"message":"Quarzmolch is not connected to Claude Desktop (yet). Click „In Claude Desktop eintragen“ in Quarzmolch → Einstellungen → KI → Mit Quarzmolch chatten. / Quarzmolch ist nicht (mehr) mit Claude Desktop verbunden: in Quarzmolch unter Einstellungen → KI → „Mit Quarzmolch chatten“ auf „In Claude Desktop eintragen“ klicken."},"id":7,"jsonrpc":"2.0"}' \
  "$(bruecke '{"jsonrpc":"2.0","id":7,"method":"ping"}\n')"
printf 'qmk_%040d' 0 > "$T/Merkwerk/geheim/mcp-claude"
A=$(bruecke '{"jsonrpc":"2.0","id":8,"method":"ping"}\n')
[[ $A == *'"message":"Quarzmolch is not connected to Claude Desktop (yet).'*'"id":8'* ]] || { echo "FEHLER 401: $A"; exit 1; }
echo "ok falscher Schlüssel"
