#!/usr/bin/env bash
# Fuzzes both listeners of the program (loopback and home network) with
# scripts/fuzz_http.py under AddressSanitizer and UBSan: builds merkwerk with
# both in build-asan (unless a program is given), runs it in a network
# namespace of its own with the home listener on and a paired device, sends
# first the pattern of a worker's answer, a pipelined /api/ping and the end
# of input, then the fuzzed connections. Fails on any sanitizer report, on a
# connection left hanging, and when a listener stops answering.
#   scripts/fuzz-http.sh [connections, default 20000] [seed, default 1] [merkwerk] [pattern runs, default 10000]
# With a program given (the short run of the tests), no connection waits for
# the server's deadlines.
# Exit 77 where the machine does not allow network namespaces.
set -uo pipefail
QUELLE=$(cd "$(dirname "$0")/.." && pwd)
verbindungen=${1:-20000}
seed=${2:-1}
programm=${3:-}
muster=${4:-10000}

if [ "${MW_NETNS_INNEN:-}" != 1 ]; then
  for w in unshare ip curl jq python3; do
    command -v "$w" >/dev/null || { echo "SKIP: $w fehlt"; exit 77; }
  done
  [ -n "$programm" ] && export MW_FUZZ_KURZ=1
  if [ -z "$programm" ]; then
    echo "Baue merkwerk mit AddressSanitizer und UBSan (build-asan) ..."
    if [ ! -f "$QUELLE/build-asan/build.ninja" ]; then
      cmake -S "$QUELLE" -B "$QUELLE/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
        -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all" \
        -DCMAKE_C_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
        -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null || exit 1
    fi
    cmake --build "$QUELLE/build-asan" -j "${MW_JOBS:-3}" --target merkwerk >/dev/null || exit 1
    programm=$(find "$QUELLE/build-asan" -name merkwerk -type f -perm -u+x | head -n1)
  fi
  unshare -rn true 2>/dev/null || { echo "SKIP: Netzwerk-Namensräume sind hier nicht erlaubt"; exit 77; }
  MW_NETNS_INNEN=1 exec unshare -rn bash "$0" "$verbindungen" "$seed" "$programm" "$muster"
fi

T=$(mktemp -d)
aufraeumen() {
  [ -n "${MW_PID:-}" ] && kill "$MW_PID" 2>/dev/null && wait "$MW_PID" 2>/dev/null
  rm -rf "$T"
}
trap aufraeumen EXIT
. "$QUELLE/scripts/heimnetz_start.sh"
heimnetz_starten env ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:log_path=$T/asan \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$T/asan "$programm"

fehler=0
python3 "$QUELLE/scripts/fuzz_http.py" --ziel 127.0.0.1:8794 --muster "$muster" --verbindungen 0 --parallel 32 || fehler=1
python3 "$QUELLE/scripts/fuzz_http.py" --ziel "127.0.0.1:$port" --muster "$muster" --verbindungen 0 --parallel 8 || fehler=1
python3 "$QUELLE/scripts/fuzz_http.py" --ziel 127.0.0.1:8794 --ziel "127.0.0.1:$port" --keks "$keks" \
  --verbindungen "$verbindungen" --seed "$seed" --parallel 96 ${MW_FUZZ_KURZ:+--ohne-warten} || fehler=1

if ! kill -0 "$MW_PID" 2>/dev/null; then
  echo "merkwerk lebt nicht mehr"
  fehler=1
fi
if ls "$T"/asan* >/dev/null 2>&1; then
  echo "Meldungen der Sanitizer:"
  cat "$T"/asan*
  fehler=1
fi
if grep -q "runtime error:\|AddressSanitizer" "$T/aus.log"; then
  grep -m5 -A20 "runtime error:\|AddressSanitizer" "$T/aus.log"
  fehler=1
fi
[ $fehler = 0 ] && echo "Keine Meldung der Sanitizer, keine hängende Verbindung."
exit $fehler
