#!/usr/bin/env bash
# The window refuses every new window a page asks for: http and https go to
# the system's opener (a stand-in xdg-open first on PATH records them), every
# other scheme is dropped, and the program stays up with its one window. The
# window itself stays on the local page: a link away from it goes to the
# opener the same way, and a download is refused.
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
<a id="laden" download="geladen.txt" href="data:text/plain,hallo">laden</a>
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
  () => { location.href = 'https://example.org/weg'; },
  () => { location.href = 'file:///etc/hostname'; },
  () => document.getElementById('laden').click(),
  // Only seen when the page is still the local one.
  () => window.open('https://example.org/danach'),
];
addEventListener('load', () => schritte.forEach((s, i) => setTimeout(s, 300 * (i + 1))));
</script>
EOS
for s in en nl fr it es; do cp "$tmp/seite/index.html" "$tmp/seite/build/index.$s.html"; done

PATH="$tmp/bin:$PATH" MW_UI="$tmp/seite/index.html" MW_DB="$tmp/daten/merkwerk.db" \
  dbus-run-session -- "$programm" >"$tmp/out" 2>"$tmp/err" &
pids+=($!)
fenster_warten >/dev/null
erwartet=$'http://example.org/b\nhttps://example.org/a\nhttps://example.org/danach\nhttps://example.org/link\nhttps://example.org/weg'
for _ in $(seq 600); do
  [ "$(cat "$tmp/geoeffnet" 2>/dev/null | wc -l)" -ge 5 ] && break
  sleep 0.1
done
# Time for anything refused to arrive after all.
sleep 2
geoeffnet=$(sort "$tmp/geoeffnet" 2>/dev/null || true)
[ "$geoeffnet" = "$erwartet" ] || { echo "geöffnet: $geoeffnet"; cat "$tmp/err"; exit 1; }
kill -0 "$(pgrep -P "${pids[-1]}" -x merkwerk)" 2>/dev/null || { echo "Programm beendet"; cat "$tmp/err"; exit 1; }
[ "$(xdotool search --name '^Quarzmolch$' | wc -l)" = 1 ] || { echo "nicht genau ein Fenster"; exit 1; }
[ -z "$(find "$tmp" -name 'geladen*')" ] || { echo "heruntergeladen: $(find "$tmp" -name 'geladen*')"; exit 1; }

# The window's class is the launcher entry's StartupWMClass, and it shows
# the application's icon.
id=$(xdotool search --name '^Quarzmolch$' | head -1)
klasse=$(xprop -id "$id" WM_CLASS)
[ "$klasse" = 'WM_CLASS(STRING) = "app.quarzmolch.merkwerk", "app.quarzmolch.merkwerk"' ] \
  || { echo "Fensterklasse: $klasse"; exit 1; }
# (Read whole: a reader that stops early would end xprop with SIGPIPE.)
symbol=$(xprop -id "$id" _NET_WM_ICON)
grep -q "Icon (" <<<"$symbol" || { echo "kein Symbol: ${symbol:0:200}"; exit 1; }
# WebKit's cache lies in the user's cache folder, not beside the data.
[ -d "$XDG_CACHE_HOME/app.quarzmolch.merkwerk/webkit" ] || { echo "kein Cache in XDG_CACHE_HOME"; exit 1; }
[ ! -e "$tmp/daten/webkit/cache" ] || { echo "Cache bei den Daten"; exit 1; }

# Size and position come back after a restart, and so does the maximised
# state (there is no window manager here to carry it out: the window asks
# for it before it is shown).
xdotool windowsize "$id" 900 700 windowmove "$id" 120 80
# Time for the window to hear of it on a busy machine.
sleep 2
beenden
zustand="$XDG_CONFIG_HOME/app.quarzmolch.merkwerk/window-state.json"
jq -e '.breite == 900 and .hoehe == 700 and .x == 120 and .y == 80 and .maximiert == false' "$zustand" >/dev/null \
  || { echo "gesicherter Zustand: $(cat "$zustand")"; exit 1; }
jq '.maximiert = true' "$zustand" >"$zustand.neu" && mv "$zustand.neu" "$zustand"
MW_DB="$tmp/daten/merkwerk.db" dbus-run-session -- "$programm" >"$tmp/out2" 2>"$tmp/err2" &
pids+=($!)
id=$(fenster_warten)
geometrie=$(xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width/{b=$NF} /Height/{h=$NF} END{print b "x" h "+" x "+" y}')
[ "$geometrie" = "900x700+120+80" ] || { echo "nach dem Neustart: $geometrie"; exit 1; }
fensterstatus=$(xprop -id "$id" _NET_WM_STATE)
grep -q "_NET_WM_STATE_MAXIMIZED_VERT" <<<"$fensterstatus" || { echo "nicht maximiert: $fensterstatus"; exit 1; }
beenden
echo "Neue Fenster abgelehnt, Adressen geöffnet, Fensterzustand wieder da"
