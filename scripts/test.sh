#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/einrichten.sh
npm ci --prefix web/test --no-audit --no-fund
# The tests on, also where the installer configured this folder without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMW_TESTS=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
