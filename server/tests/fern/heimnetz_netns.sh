#!/usr/bin/env bash
# A second host on a home network of its own: two network namespaces joined
# by a veth pair, made inside a user namespace, so the machine's real network
# is never touched. The program runs in the first ("the Mac", 10.77.0.1, with
# a host name of its own), the tablet's requests come from the second
# (10.77.0.2).
# Usage: heimnetz_netns.sh <merkwerk>. Exit 77 (skipped) where the machine
# does not allow namespaces.
set -uo pipefail
MERKWERK=$1
ueberspringen() { echo "SKIP: $*"; exit 77; }

if [ "${MW_NETNS_INNEN:-}" != 1 ]; then
  for w in unshare nsenter ip curl jq; do
    command -v "$w" >/dev/null || ueberspringen "$w fehlt"
  done
  unshare -rnu true 2>/dev/null || ueberspringen "Netzwerk-Namensräume sind hier nicht erlaubt (unshare -rnu)"
  MW_NETNS_INNEN=1 exec unshare -rnu bash "$0" "$@"
fi

T=$(mktemp -d)
fehler=0
pruefen() {  # pruefen <text> <erwartet> <ist>
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: erwartet '$2', war '$3'"; fehler=1; fi
}
aufraeumen() {
  [ -n "${MW_PID:-}" ] && kill "$MW_PID" 2>/dev/null && wait "$MW_PID" 2>/dev/null
  [ -n "${TAB_PID:-}" ] && kill "$TAB_PID" 2>/dev/null
  rm -rf "$T"
}
trap aufraeumen EXIT

ip link set lo up
# A name the announcing daemon cannot publish as it stands (the hostname tool
# refuses it, the kernel does not).
printf %s "Papa's-PC" > /proc/sys/kernel/hostname
unshare -n sleep 600 &
TAB_PID=$!
sleep 0.2
ip link add veth-mac type veth peer name veth-tab netns "$TAB_PID" ||
  ueberspringen "veth-Paare lassen sich hier nicht anlegen"
ip addr add 10.77.0.1/24 dev veth-mac
ip link set veth-mac up
tablet() { nsenter --net=/proc/$TAB_PID/ns/net "$@"; }
tablet ip link set lo up
tablet ip addr add 10.77.0.2/24 dev veth-tab
tablet ip link set veth-tab up

# A stand-in announcer that notes its arguments.
mkdir -p "$T/bin"
cat > "$T/bin/avahi-publish-service" <<'FAKE'
#!/bin/sh
printf '%s|' "$$" "$@" >> "$MW_TEST_AVAHI"; echo >> "$MW_TEST_AVAHI"
exec sleep 300
FAKE
chmod +x "$T/bin/avahi-publish-service"
export PATH="$T/bin:$PATH" MW_TEST_AVAHI="$T/avahi.log" MW_FERN_PORT=8795
unset DISPLAY WAYLAND_DISPLAY

MW_DB="$T/merkwerk.db" "$MERKWERK" >/dev/null 2>&1 &
MW_PID=$!
B=http://127.0.0.1:8794
for _ in $(seq 100); do curl -sf "$B/api/ping" >/dev/null && break; sleep 0.1; done
J=(-H 'Content-Type: application/json')

an=$(curl -s -X PUT "${J[@]}" -d '{"an":true}' "$B/api/fern")
pruefen "Heimnetz an" "true 8795" "$(jq -r '"\(.laeuft) \(.port)"' <<<"$an")"
pruefen "Adressen: der Name, den avahi veröffentlicht" '["Papas-PC.local"]' "$(jq -c .adressen <<<"$an")"
H=http://10.77.0.1:8795
for _ in $(seq 50); do tablet curl -s -o /dev/null "$H/api/ping" && break; sleep 0.1; done
code() { tablet curl -s -o /dev/null -w '%{http_code}' "$@"; }

# Unpaired.
pruefen "ungekoppelt / → Kopplungsseite" "303 /koppeln" "$(tablet curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$H/" | sed 's#http://10.77.0.1:8795##')"
pruefen "ungekoppelt /api/kinder" 401 "$(code "$H/api/kinder")"
pruefen "Kopplungsseite" 200 "$(code "$H/koppeln")"
pruefen "fremder Host" 403 "$(code -H 'Host: evil.example' "$H/api/ping")"

# Wrong codes: the fifth discards the code.
c=$(curl -s -X POST "$B/api/fern/code" | jq -r .code)
falsch=$([ "$c" = 111111 ] && echo 222222 || echo 111111)
for _ in 1 2 3 4 5; do code -X POST "${J[@]}" -d "{\"code\":\"$falsch\"}" "$H/api/koppeln" >/dev/null; done
pruefen "richtiger Code nach fünf falschen" 400 "$(code -X POST "${J[@]}" -d "{\"code\":\"$c\"}" "$H/api/koppeln")"
pruefen "Code verworfen" null "$(curl -s "$B/api/fern" | jq -r .code)"

# Pairing from the tablet's own page.
c=$(curl -s -X POST "$B/api/fern/code" | jq -r .code)
pruefen "koppeln" 200 "$(code -c "$T/kekse" -X POST "${J[@]}" -H "Origin: $H" -d "{\"code\":\"${c:0:3} ${c:3}\",\"name\":\"Tablet\"}" "$H/api/koppeln")"
grep -q 'mw_geraet' "$T/kekse" || { echo "FAIL kein Cookie"; fehler=1; }
K=(-b "$T/kekse")
pruefen "gekoppelt /" 200 "$(code "${K[@]}" "$H/")"
pruefen "gekoppelt /api/kinder" 200 "$(code "${K[@]}" "$H/api/kinder")"
pruefen "gekoppelt Kind anlegen" 200 "$(code "${K[@]}" -X POST "${J[@]}" -H "Origin: $H" -d '{"name":"Lena","schulstufe":5}' "$H/api/kinder")"
pruefen "fremde Seite im Gerät" 403 "$(code "${K[@]}" -X POST "${J[@]}" -H 'Origin: http://evil.example' -d '{"name":"X","schulstufe":5}' "$H/api/kinder")"
pruefen "Status meldet Gerät" true "$(tablet curl -s "${K[@]}" "$H/api/status" | jq -r .fern)"
for p in /api/einstellungen/agent /api/update /api/fern; do
  pruefen "gekoppelt $p" 403 "$(code "${K[@]}" "$H$p")"
done

# Agent keys: only one allowed from the home network reaches /mcp.
neu() { curl -s -X POST "${J[@]}" -d "{\"name\":\"$1\",\"rechte\":[\"read\"],\"heimnetz\":$2}" "$B/api/einstellungen/agent/zugang" | jq -r .schluessel; }
heim=$(neu Heim true)
lokal=$(neu Lokal false)
M='{"jsonrpc":"2.0","id":1,"method":"ping"}'
pruefen "Schlüssel fürs Heimnetz /mcp" 200 "$(code -X POST "${J[@]}" -H "Authorization: Bearer $heim" -d "$M" "$H/mcp")"
pruefen "Schlüssel nur am Mac /mcp" 403 "$(code -X POST "${J[@]}" -H "Authorization: Bearer $lokal" -d "$M" "$H/mcp")"
pruefen "ohne Schlüssel /mcp" 401 "$(code -X POST "${J[@]}" -d "$M" "$H/mcp")"
pruefen "Schlüssel fürs Heimnetz /api/agent/" ok "$(c=$(code -H "Authorization: Bearer $heim" "$H/api/agent/info"); [ "$c" != 401 ] && [ "$c" != 403 ] && echo ok || echo "$c")"
pruefen "Schlüssel nur am Mac /api/agent/" 403 "$(code -H "Authorization: Bearer $lokal" "$H/api/agent/info")"

# The announcement names the port; switching off ends it and closes the port.
avahi=$(head -n1 "$MW_TEST_AVAHI" | cut -d'|' -f1)
pruefen "Ankündigung" "_quarzmolch._tcp|8795|pfad=/|" "$(head -n1 "$MW_TEST_AVAHI" | cut -d'|' -f6-)"
curl -s -X PUT "${J[@]}" -d '{"an":false}' "$B/api/fern" >/dev/null
tablet curl -s -o /dev/null --max-time 5 "$H/api/ping"
pruefen "aus: Verbindung abgewiesen (curl 7)" 7 "$?"
pruefen "aus: Ankündigung beendet" weg "$(kill -0 "$avahi" 2>/dev/null && echo lebt || echo weg)"

exit $fehler
