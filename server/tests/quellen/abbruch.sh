#!/usr/bin/env bash
# Kills merkwerk with SIGKILL while pages are being recognised and
# structured, starts it again, and checks that every page resumes and ends
# in "zur_freigabe" with nothing lost or doubled: rows, files, units.
#   abbruch.sh MERKWERK MW_OCR FAKE_KI SEITEN_ORDNER [RUNDEN]
set -euo pipefail
merkwerk=$1 ocr=$2 fake=$3 seiten=$4 runden=${5:-20}
tmp=$(mktemp -d)
pid=""
fake_pid=""
aufraeumen() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap aufraeumen EXIT
fehler() { echo "FEHLER: $*" >&2; exit 1; }

# the AI answers after half a second, so pages stay a while in "strukturieren"
"$fake" 500 > "$tmp/fake.port" &
fake_pid=$!
for _ in $(seq 100); do [ -s "$tmp/fake.port" ] && break; sleep 0.05; done
fake_port=$(cat "$tmp/fake.port")

export MW_DB="$tmp/daten/merkwerk.db" MW_OCR="$ocr" HOME="$tmp" MW_OHNE_SCHLUESSELBUND=1
export MW_DIENST_URL="http://127.0.0.1:$fake_port/api/mw-ki.php"
unset MW_LOG

starten() {
  rm -f "$tmp/daten/agent.json"
  "$merkwerk" > /dev/null 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    [ -s "$tmp/daten/agent.json" ] && port=$(jq -r .port "$tmp/daten/agent.json" 2>/dev/null) && [ -n "$port" ] && return
    sleep 0.05
  done
  fehler "merkwerk startet nicht"
}
api() { curl -sS --max-time 10 "$@"; }

starten
kind=$(api -H 'Content-Type: application/json' -d '{"name":"Lena","schulstufe":3}' "http://127.0.0.1:$port/api/kinder" | jq .id)
fotos=0 texte=0 getroffen_e=0 getroffen_s=0
for runde in $(seq "$runden"); do
  for name in transparent.png deutsch.txt; do
    api --data-binary "@$seiten/$name" "http://127.0.0.1:$port/api/quellen?kind_id=$kind&name=r$runde-$name" > /dev/null
  done
  fotos=$((fotos + 1)); texte=$((texte + 1))
  # kill once the text page is being structured and the photo recognised
  # (or after at most five seconds)
  for _ in $(seq 100); do
    stand=$(api "http://127.0.0.1:$port/api/kinder/$kind/quellen" | jq -r '[.[].status] | join(" ")')
    [[ " $stand " == *" erkennen "* && " $stand " == *" strukturieren "* ]] && break
    sleep 0.05
  done
  kill -9 "$pid"; wait "$pid" 2>/dev/null || true
  [[ " $stand " == *" erkennen "* ]] && getroffen_e=$((getroffen_e + 1))
  [[ " $stand " == *" strukturieren "* ]] && getroffen_s=$((getroffen_s + 1))

  starten
  for _ in $(seq 3000); do
    offen=$(api "http://127.0.0.1:$port/api/kinder/$kind/quellen" | jq '[.[] | select(.status != "zur_freigabe")] | length')
    [ "$offen" = 0 ] && break
    sleep 0.1
  done
  liste=$(api "http://127.0.0.1:$port/api/kinder/$kind/quellen")
  [ "$(jq '[.[] | select(.status != "zur_freigabe")] | length' <<< "$liste")" = 0 ] ||
    fehler "Runde $runde: nicht alle Seiten fertig: $(jq -c '[.[] | {id, status, fehler}]' <<< "$liste")"
  [ "$(jq length <<< "$liste")" = $((fotos + texte)) ] || fehler "Runde $runde: Seiten verloren oder doppelt"
  [ "$(jq '[.[] | select(.einheiten != 2)] | length' <<< "$liste")" = 0 ] || fehler "Runde $runde: Einheiten verloren oder doppelt"
  seiten_dateien=$(find "$tmp/daten/quellen" -type f ! -name '*-vorschau.jpg' ! -name .merkwerk-ordner | wc -l)
  vorschauen=$(find "$tmp/daten/quellen" -type f -name '*-vorschau.jpg' | wc -l)
  [ "$seiten_dateien" = $((fotos + texte)) ] || fehler "Runde $runde: $seiten_dateien Seitendateien statt $((fotos + texte))"
  [ "$vorschauen" = "$fotos" ] || fehler "Runde $runde: $vorschauen Vorschauen statt $fotos"
done
echo "$runden Runden; beim Abbruch in \"erkennen\": $getroffen_e, in \"strukturieren\": $getroffen_s"
[ "$getroffen_e" -gt 0 ] && [ "$getroffen_s" -gt 0 ] || fehler "der Abbruch traf die Zustände nicht"
