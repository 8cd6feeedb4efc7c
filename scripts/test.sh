#!/usr/bin/env bash
# Builds everything (preset "default") and runs every test.
#   CSA_JOBS=<n> scripts/test.sh   (parallel jobs, default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CSA_JOBS:-$(nproc)}
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
