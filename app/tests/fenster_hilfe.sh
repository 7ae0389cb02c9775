# Shared by the window tests: a temporary home, a virtual X server on a free
# display and a wait for the program's window. Sourced; sets tmp and pids.
tmp=$(mktemp -d)
pids=()
aufraeumen() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp"; }
}
trap aufraeumen EXIT

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
mkdir -p "$HOME"

# A free display number; the lock file is taken atomically by the server,
# so two tests starting at once retry on the next number.
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$tmp/anzeige" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/anzeige" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$tmp/anzeige")"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# WebKit draws in software here; on a machine busy with other tests the
# window has taken several minutes. The wait is in seconds, not in rounds,
# and when it runs out it says whether the program is still up and what it
# printed, so that a slow start and a crash can be told apart.
fenster_warten() {
  local ende=$((SECONDS + ${FENSTER_WARTEN_S:-200}))
  while [ "$SECONDS" -lt "$ende" ]; do
    id=$(xdotool search --name '^Quarzmolch$' 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  echo "kein Fenster erschienen" >&2
  if pgrep -P "${pids[-1]}" -x merkwerk >/dev/null 2>&1; then
    echo "(merkwerk läuft)" >&2
  else
    echo "(kein merkwerk-Prozess)" >&2
  fi
  uptime >&2 || true
  for f in "$tmp"/*.err "$tmp"/err "$tmp"/err2; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }
  done
  return 1
}

# Ends the program started last like a session logout, and waits for it.
beenden() {
  pkill -TERM -P "${pids[-1]}" -x merkwerk || true
  wait "${pids[-1]}" 2>/dev/null || true
}
