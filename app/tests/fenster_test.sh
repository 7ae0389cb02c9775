#!/usr/bin/env bash
# The window under a virtual X server: it opens with its title and minimum
# size on the running server; with a database that cannot be opened it
# shows the error page, with the reason the server gave when there is one
# (read back from the screen by mw-ocr). Screenshots land in the folder
# given.
set -euo pipefail
programm="$1"
bilder="$2"
ocr="$3"
mkdir -p "$bilder"
source "$(dirname "$0")/fenster_hilfe.sh"

# 1. A working start: the window shows the interface of the running server.
MW_DB="$tmp/gut/merkwerk.db" dbus-run-session -- "$programm" >"$tmp/gut.out" 2>"$tmp/gut.err" &
pids+=($!)
id=$(fenster_warten)
xprop -id "$id" WM_NORMAL_HINTS | grep -q "program specified minimum size: 380 by 560" \
  || { echo "Mindestgröße fehlt"; xprop -id "$id" WM_NORMAL_HINTS; exit 1; }
# The page has loaded when the server has served it.
for _ in $(seq 100); do
  [ -s "$tmp/gut/merkwerk.db" ] && break
  sleep 0.1
done
sleep 3
import -window root "$bilder/fenster-uebersicht.png"
# Ended like a session logout: the window saves its state on SIGTERM.
beenden
[ -f "$XDG_CONFIG_HOME/app.quarzmolch.merkwerk/window-state.json" ] || [ -f "$XDG_CONFIG_HOME"/*/window-state.json ] \
  || { echo "Fensterzustand wurde nicht gesichert"; exit 1; }

# 2. The database cannot be opened: the error page after the wait.
# A file where the data folder should be: nothing can be created below it.
: > "$tmp/kaputt"
MW_DB="$tmp/kaputt/merkwerk.db" dbus-run-session -- "$programm" >"$tmp/schlecht.out" 2>"$tmp/schlecht.err" &
pids+=($!)
id=$(fenster_warten)
grep_zeile() { grep -q "Merkwerk-Server beendet: " "$tmp/schlecht.err"; }
# The error page's light background fills the middle of the screen once
# WebKit has drawn it (slow on a loaded machine).
farbe=""
for _ in $(seq 60); do
  import -window root "$bilder/fenster-fehlerseite.png"
  farbe=$(convert "$bilder/fenster-fehlerseite.png" -crop 40x40+680+200 -format '%[pixel:p{20,20}]' info:)
  case "$farbe" in *246,247,247*|*f6f7f7*) break ;; esac
  sleep 0.5
done
case "$farbe" in
  *246,247,247*|*f6f7f7*) ;;
  *) echo "Fehlerseite nicht zu sehen (Farbe $farbe)"; exit 1 ;;
esac
grep_zeile || { echo "keine Zeile des Servers"; cat "$tmp/schlecht.err"; exit 1; }
beenden

# 3. Another program holds the database: the page gives that reason, not
# the general sentence.
env -u DISPLAY MW_DB="$tmp/belegt/merkwerk.db" "$programm" >"$tmp/halter.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do grep -q "läuft auf" "$tmp/halter.out" && break; sleep 0.1; done
MW_DB="$tmp/belegt/merkwerk.db" dbus-run-session -- "$programm" >"$tmp/belegt.out" 2>"$tmp/belegt.err" &
pids+=($!)
id=$(fenster_warten)
text=""
for _ in $(seq 60); do
  import -window root "$bilder/fenster-fehlerseite-belegt.png"
  # The page's small grey text is read reliably only from the window alone
  # (without the screen's black around it) at twice the size.
  import -window "$id" "$tmp/fenster.png"
  convert "$tmp/fenster.png" -resize 200% "$tmp/gross.png"
  text=$("$ocr" "$tmp/gross.png" "$tmp/vorschau.jpg" 2>/dev/null || true)
  case "$text" in *"anderen Prog"*) break ;; esac
  sleep 0.5
done
case "$text" in
  *"anderen Prog"*) ;;
  *) echo "Der Grund steht nicht auf der Fehlerseite: $text"; exit 1 ;;
esac
echo "Fenster und Fehlerseiten gesehen"
