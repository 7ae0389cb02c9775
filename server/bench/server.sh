#!/usr/bin/env bash
# Throughput and latency of the local server next to nginx serving static
# files of the same sizes on this machine, measured with wrk.
#   bash server/bench/server.sh [seconds per run]
# Installs wrk and nginx when missing (as root). Needs a built tree (build/).
set -euo pipefail
cd "$(dirname "$0")/../.."
DAUER=${1:-5}
for p in wrk nginx-light; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$p" >/dev/null
done
[ -x build/bin/merkwerk ] || { echo "build/bin/merkwerk fehlt: erst bauen (scripts/test.sh)"; exit 1; }

T=$(mktemp -d)
aufraeumen() { kill "${MW:-}" "${NG:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$T"; }
trap aufraeumen EXIT

MW_DB="$T/mw/merkwerk.db" build/bin/merkwerk >/dev/null &
MW=$!
for _ in $(seq 100); do [ -f "$T/mw/agent.json" ] && break; sleep 0.05; done
PORT=$(sed -n 's/.*"port": \([0-9]*\).*/\1/p' "$T/mw/agent.json")
B="http://127.0.0.1:$PORT"

# nginx serves files with the same bytes as the two answers
mkdir -p "$T/www"
curl -s "$B/api/ping" > "$T/www/ping"
curl -s "$B/" > "$T/www/seite"
NGPORT=18794
cat > "$T/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $T/nginx.pid;
error_log $T/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$NGPORT;
    root $T/www;
    location / { default_type application/octet-stream; }
  }
}
CONF
nginx -c "$T/nginx.conf" -p "$T" &
NG=$!
sleep 0.5

messen() {  # url connections -> "rps p50 p99"
  local aus
  aus=$(wrk -t "$(( $2 < 4 ? $2 : 4 ))" -c "$2" -d "${DAUER}s" --latency "$1")
  local rps p50 p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$aus")
  p50=$(awk '$1=="50%" {print $2}' <<<"$aus")
  p99=$(awk '$1=="99%" {print $2}' <<<"$aus")
  echo "$rps $p50 $p99"
}

printf '%-14s %5s | %12s %9s %9s | %12s %9s %9s | %6s\n' Pfad Verb merkwerk p50 p99 nginx p50 p99 Anteil
for pfad in /api/ping /; do
  datei=$([ "$pfad" = / ] && echo seite || echo ping)
  for c in 1 16 64; do
    read -r mr m50 m99 < <(messen "$B$pfad" "$c")
    read -r nr n50 n99 < <(messen "http://127.0.0.1:$NGPORT/$datei" "$c")
    anteil=$(awk -v a="$mr" -v b="$nr" 'BEGIN { printf "%.2f", a / b }')
    printf '%-14s %5s | %12s %9s %9s | %12s %9s %9s | %6s\n' "$pfad" "$c" "$mr" "$m50" "$m99" "$nr" "$n50" "$n99" "$anteil"
  done
done
echo "Ziel: Anteil bei 16 Verbindungen mindestens 0.50, p99 von merkwerk unter 5 ms."
