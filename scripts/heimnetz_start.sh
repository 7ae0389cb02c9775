# Sourced by the scripts that load the home listener inside a network
# namespace of their own (scripts/fuzz-http.sh, server/bench/grenzen.sh).
#   heimnetz_starten [env NAME=WERT ...] MERKWERK
# Starts the program on a fresh database in $T with the home listener on, and
# pairs one device. Sets MW_PID, B (the loopback listener), port (the home
# listener), J (curl's JSON header) and keks (the paired device's cookie).
# The program's output goes to $T/aus.log.
heimnetz_starten() {
  ip link set lo up
  ulimit -n 65536 2>/dev/null || true
  # Nothing to announce on a network only this namespace sees.
  mkdir -p "$T/bin"
  printf '#!/bin/sh\nexec sleep 3600\n' > "$T/bin/avahi-publish-service"
  chmod +x "$T/bin/avahi-publish-service"
  export PATH="$T/bin:$PATH" MW_FERN_PORT=8795 MW_OHNE_SCHLUESSELBUND=1
  unset DISPLAY WAYLAND_DISPLAY
  MW_DB="$T/merkwerk.db" "$@" >"$T/aus.log" 2>&1 &
  MW_PID=$!
  B=http://127.0.0.1:8794
  for _ in $(seq 300); do curl -sf "$B/api/ping" >/dev/null && break; sleep 0.1; done
  J=(-H 'Content-Type: application/json')
  port=$(curl -s -X PUT "${J[@]}" -d '{"an":true}' "$B/api/fern" | jq -r .port)
  local heim=http://127.0.0.1:$port
  for _ in $(seq 100); do curl -s -o /dev/null "$heim/api/ping" && break; sleep 0.1; done
  local code
  code=$(curl -s -X POST "$B/api/fern/code" | jq -r .code)
  curl -s -c "$T/kekse" -X POST "${J[@]}" -d "{\"code\":\"$code\"}" "$heim/api/koppeln" >/dev/null
  keks=$(awk '$6 == "mw_geraet" {print $7}' "$T/kekse")
}
