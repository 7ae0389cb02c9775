#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/einrichten.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
# No test may reach the key chain of the person running them, or the internet:
# every outside service points at a closed port on this machine unless a test
# starts its own fake and says otherwise.
export MW_OHNE_SCHLUESSELBUND=1
export MW_KI_URL=http://127.0.0.1:9/v1/messages
export MW_OPENAI_URL=http://127.0.0.1:9/v1/chat/completions
export MW_DIENST_URL=http://127.0.0.1:9/api/mw-ki.php
export MW_FERIEN_URL=http://127.0.0.1:9/
export MW_UPDATE_URL=http://127.0.0.1:9/
ctest --test-dir build --output-on-failure -j "$(nproc)"
