#!/usr/bin/env bash
# Builds everything (preset "default") and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --workflow --preset default
