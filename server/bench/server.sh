#!/usr/bin/env bash
# Throughput and latency of the local server next to nginx serving static
# files of the same sizes on this machine, measured with wrk; then the
# server under 400 held connections (slow heads and idle keep-alives).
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
  for c in 16 64 256; do
    read -r mr m50 m99 < <(messen "$B$pfad" "$c")
    read -r nr n50 n99 < <(messen "http://127.0.0.1:$NGPORT/$datei" "$c")
    anteil=$(awk -v a="$mr" -v b="$nr" 'BEGIN { printf "%.2f", a / b }')
    printf '%-14s %5s | %12s %9s %9s | %12s %9s %9s | %6s\n' "$pfad" "$c" "$mr" "$m50" "$m99" "$nr" "$n50" "$n99" "$anteil"
  done
done
echo "Ziel: GET /api/ping mit 16 Verbindungen mindestens 0.80 von nginx, p99 bei 256 Verbindungen unter 50 ms."

# Held connections: 200 sending their head one byte every 2 s and 200 idle
# kept-alive ones, while fresh connections ask GET /api/ping; the real
# deadlines (10 s for a head, 5 s idle) close them all.
python3 - "$PORT" <<'PY'
import socket, sys, threading, time
port = int(sys.argv[1])
def neu():
    s = socket.create_connection(("127.0.0.1", port)); return s
ruhend = []
for _ in range(200):
    s = neu(); s.sendall(b"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); s.recv(4096); ruhend.append((s, time.monotonic()))
langsam = [(neu(), time.monotonic()) for _ in range(200)]
kopf = b"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Langsam: " + b"a" * 100
zu = {}
def tropfen():
    i = 0
    while len(zu) < 400 and i < 20:
        for s, t in langsam:
            if s not in zu:
                try: s.send(kopf[i:i + 1])
                except OSError: pass
        i += 1; time.sleep(2)
threading.Thread(target=tropfen, daemon=True).start()
def beobachten():
    import select
    alle = {s: t for s, t in ruhend + langsam}
    while len(zu) < len(alle):
        bereit, _, _ = select.select([s for s in alle if s not in zu], [], [], 0.05)
        for s in bereit:
            try: d = s.recv(4096)
            except OSError: d = b""
            if not d: zu[s] = time.monotonic() - alle[s]
threading.Thread(target=beobachten, daemon=True).start()
zeiten = []
ende = time.monotonic() + 13
while time.monotonic() < ende:
    t = time.monotonic(); s = neu()
    s.sendall(b"GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    while s.recv(4096): pass
    s.close(); zeiten.append((time.monotonic() - t) * 1000); time.sleep(0.05)
r = [zu.get(s) for s, _ in ruhend]; l = [zu.get(s) for s, _ in langsam]
fmt = lambda xs: "alle zu, %.1f–%.1f s" % (min(xs), max(xs)) if None not in xs else "%d offen" % xs.count(None)
print("Gehaltene Verbindungen: ping auf neuer Verbindung %d×, höchstens %.1f ms (Ziel unter 100 ms)" % (len(zeiten), max(zeiten)))
print("  200 ruhende (Frist 5 s): " + fmt(r))
print("  200 langsame Köpfe (Frist 10 s): " + fmt(l))
PY
