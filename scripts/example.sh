#!/usr/bin/env bash
# Installs the release build (preset "release", built already) to a staging
# prefix, builds the out-of-tree host example (examples/minimal_host)
# against it and runs it, then makes the packages (cpack: .deb and .tar.gz
# of the "addon" and "testing" components) and lists what they hold.
#   scripts/example.sh   (after cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
stage=$PWD/build/stage
example=build/example
rm -rf "$stage" "$example" "$build/packages"
cmake --install "$build" --prefix "$stage" >/dev/null
cmake --install "$build" --prefix "$stage" --component testing >/dev/null
echo "example: installed to $stage"
(cd "$stage" && find . -type f | sort)
cmake -S examples/minimal_host -B "$example" -G Ninja -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$example" -j "${CSA_JOBS:-$(nproc)}"
"$example/minimal_host"
"$example/minimal_host_pkg_config" "$stage/lib/libcounter_service_addon.so" 100
(cd "$build" && cpack >/dev/null)
for package in "$build"/packages/*.deb; do
  echo "example: $(basename "$package")"
  dpkg-deb --field "$package" Package Version Depends | sed 's/^/  /'
  dpkg-deb --contents "$package" | awk '{print "  " $6}'
done
for package in "$build"/packages/*.tar.gz; do
  echo "example: $(basename "$package")"
  tar tzf "$package" | sed 's/^/  /'
done
