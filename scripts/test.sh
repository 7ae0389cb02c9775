#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/einrichten.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
# No test may reach the key chain of the person running them, or the internet.
export MW_OHNE_SCHLUESSELBUND=1
ctest --test-dir build --output-on-failure -j "$(nproc)"
