#!/usr/bin/env bash
# The main job: builds the add-on and the stand-in host (preset "default") and
# runs the reference host, which loads libcounter_service_addon.so with dlopen
# and drives it as a host service does. Installs only what the main job
# needs, builds only the main job and what it loads, and configures only a
# build folder that has not been configured yet (the build re-runs CMake by
# itself when a CMakeLists.txt changed), so an unchanged add-on is not
# relinked.
#   scripts/main.sh [options of the main job, see --help]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh main
if [ ! -f build/default/build.ninja ]; then
  cmake --preset default >/dev/null
fi
cmake --build --preset default -j "${CSA_JOBS:-$(nproc)}" --target counter_service_host counter_service_addon
exec build/default/bin/counter_service_host "$@"
