#!/usr/bin/env bash
# The main job: builds the add-on and the stand-in host (preset "default") and
# runs the reference host, which loads libcounter_service_addon.so with dlopen
# and drives it as a host service does.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${CSA_JOBS:-$(nproc)}" --target counter_service_host counter_service_addon
exec build/default/bin/counter_service_host "$@"
