#!/usr/bin/env bash
# The window refuses every new window a page asks for: http and https go to
# the system's opener (a stand-in xdg-open first on PATH records them), every
# other scheme is dropped, and the program stays up with its one window.
set -euo pipefail
programm="$1"
source "$(dirname "$0")/fenster_hilfe.sh"

mkdir -p "$tmp/bin" "$tmp/seite/build"
cat >"$tmp/bin/xdg-open" <<EOS
#!/bin/sh
printf '%s\n' "\$*" >>"$tmp/geoeffnet"
EOS
chmod +x "$tmp/bin/xdg-open"
cat >"$tmp/seite/index.html" <<'EOS'
<!doctype html><meta charset="utf-8"><title>Neue Fenster</title>
<a id="neu" target="_blank" href="https://example.org/link">neu</a>
<a id="post" target="_blank" href="mailto:x@example.org">post</a>
<a id="mail" href="mailto:y@example.org">mail</a>
<script>
// One request after the other, each in a task of its own.
const schritte = [
  () => document.getElementById('neu').click(),
  () => window.open('https://example.org/a'),
  () => window.open('mailto:z@example.org'),
  () => window.open('ftp://example.org/f'),
  () => window.open('http://example.org/b'),
  () => document.getElementById('post').click(),
  () => document.getElementById('mail').click(),
];
addEventListener('load', () => schritte.forEach((s, i) => setTimeout(s, 300 * (i + 1))));
</script>
EOS
for s in en nl fr it es; do cp "$tmp/seite/index.html" "$tmp/seite/build/index.$s.html"; done

PATH="$tmp/bin:$PATH" MW_UI="$tmp/seite/index.html" MW_DB="$tmp/daten/merkwerk.db" \
  dbus-run-session -- "$programm" >"$tmp/out" 2>"$tmp/err" &
pids+=($!)
fenster_warten >/dev/null
erwartet=$'http://example.org/b\nhttps://example.org/a\nhttps://example.org/link'
for _ in $(seq 600); do
  [ "$(cat "$tmp/geoeffnet" 2>/dev/null | wc -l)" -ge 3 ] && break
  sleep 0.1
done
# Time for anything refused to arrive after all.
sleep 2
geoeffnet=$(sort "$tmp/geoeffnet" 2>/dev/null || true)
[ "$geoeffnet" = "$erwartet" ] || { echo "geöffnet: $geoeffnet"; cat "$tmp/err"; exit 1; }
kill -0 "$(pgrep -P "${pids[-1]}" -x merkwerk)" 2>/dev/null || { echo "Programm beendet"; cat "$tmp/err"; exit 1; }
[ "$(xdotool search --name '^Quarzmolch$' | wc -l)" = 1 ] || { echo "nicht genau ein Fenster"; exit 1; }

beenden
echo "Neue Fenster abgelehnt, Adressen geöffnet"
