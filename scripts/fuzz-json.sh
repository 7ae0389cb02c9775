#!/usr/bin/env bash
# Fuzzes the JSON reader of request bodies under AddressSanitizer and UBSan
# with libFuzzer (clang), differential against the JSON library's own
# readers (server/tests/basis/json_fuzz.cpp): value, duplicate keys, error
# text and the depth limit must agree. Starts from the seed texts in
# server/tests/fixtures/json; the corpus it grows stays in build/fuzz-json.
# A short run of the same checks is part of the tests (json_fuzz_kurz).
#   scripts/fuzz-json.sh [seconds, default 600] [seed, default 1]
set -euo pipefail
cd "$(dirname "$0")/.."
sekunden=${1:-600}
start=${2:-1}
aus=build/fuzz-json
mkdir -p "$aus/korpus"
echo "Baue den Leser mit libFuzzer, AddressSanitizer und UBSan ..."
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -DMW_LIBFUZZER -I server/src server/tests/basis/json_fuzz.cpp server/src/basis/jsontext.cpp -o "$aus/json_fuzz"
cp -n server/tests/fixtures/json/*.json "$aus/korpus/"
echo "$sekunden s Fuzzing ..."
cd "$aus"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ./json_fuzz -max_total_time="$sekunden" -seed="$start" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
  -print_final_stats=1 korpus
echo "Keine Abweichung, keine Meldung der Sanitizer."
