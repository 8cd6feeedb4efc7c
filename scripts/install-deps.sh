#!/usr/bin/env bash
# Installs the Debian packages a task needs, when they are missing and we run
# as root. Without root it only reports what is missing and goes on with
# what is there.
#   scripts/install-deps.sh        everything: the build, the tests, the
#                                  fuzzers, the benchmarks, the packages (and
#                                  lintian, which checks them) and
#                                  the out-of-tree example
#   scripts/install-deps.sh main   only what the main job needs (configuring
#                                  the default preset needs GoogleTest; the
#                                  reference registry needs SQLite)
set -euo pipefail

main=(cmake ninja-build g++ libgtest-dev libgmock-dev libsqlite3-dev)
packages=("${main[@]}" libbenchmark-dev clang libclang-rt-14-dev nlohmann-json3-dev binutils pkg-config clang-format lintian)
if [ "${1:-all}" = main ]; then
  packages=("${main[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (not root, not installing): ${missing[*]}" >&2
  exit 0
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 || {
  apt-get update >/dev/null
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
}
