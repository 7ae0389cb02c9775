#!/usr/bin/env bash
# Installs what is missing, builds and starts merkwerk.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/einrichten.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
exec ./build/bin/merkwerk "$@"
