#!/usr/bin/env bash
# Installs the release build (preset "release", built already) to a staging
# prefix, stripped, builds the out-of-tree host example
# (examples/minimal_host) against it and runs it, checks that the package
# config refuses a tree without the add-on, then makes the packages (cpack:
# a .deb and a .tar.gz of each component), lists what they hold and runs
# lintian over the .debs, failing on any error.
#   scripts/example.sh   (after cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
stage=$PWD/build/stage
example=build/example
rm -rf "$stage" "$example" "$build/packages"
cmake --install "$build" --prefix "$stage" --strip >/dev/null
cmake --install "$build" --prefix "$stage" --component testing --strip >/dev/null
echo "example: installed to $stage"
(cd "$stage" && find . -type f | sort)

# The installed add-on is stripped and names its debug file, which lies
# where a debugger looks for it by build ID.
addon=$stage/lib/libcounter_service_addon.so
if readelf --section-headers "$addon" | grep -q '\.symtab'; then
  echo "example: $addon is not stripped" >&2
  exit 1
fi
debuglink=$(readelf --string-dump=.gnu_debuglink "$addon" | sed -n 's/^ *\[ *0\] *//p')
build_id=$(readelf --notes "$addon" | sed -n 's/^ *Build ID: *//p')
debug_file=$stage/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
if [ "$debuglink" != "${build_id:2}.debug" ] || [ ! -f "$debug_file" ]; then
  echo "example: the debug file $debug_file (linked as \"$debuglink\") is missing" >&2
  exit 1
fi
echo "example: stripped, debug information in ${debug_file#"$stage"/}"

cmake -S examples/minimal_host -B "$example" -G Ninja -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$example" -j "${CSA_JOBS:-$(nproc)}"
"$example/minimal_host"
"$example/minimal_host_pkg_config" "$stage/lib/libcounter_service_addon.so" 100

# The development files without the add-on: find_package(... REQUIRED)
# fails and says what is missing.
devonly=$PWD/build/stage-dev-only
rm -rf "$devonly" "$example-dev-only"
cmake --install "$build" --prefix "$devonly" --component dev >/dev/null
if cmake -S examples/minimal_host -B "$example-dev-only" -G Ninja \
     -DCMAKE_PREFIX_PATH="$devonly" >"$example-dev-only.log" 2>&1; then
  echo "example: find_package succeeded without the add-on" >&2
  exit 1
fi
# (CMake wraps the message: compared with its white space folded.)
tr -s '[:space:]' ' ' <"$example-dev-only.log" | grep -q "libcounter_service_addon.so is missing" || {
  cat "$example-dev-only.log"
  echo "example: find_package did not say that the add-on is missing" >&2
  exit 1
}
echo "example: without the add-on, find_package fails naming it"
rm -rf "$devonly" "$example-dev-only" "$example-dev-only.log"

(cd "$build" && cpack >/dev/null)
for package in "$build"/packages/*.deb; do
  echo "example: $(basename "$package")"
  dpkg-deb --field "$package" Package Version Depends Maintainer | sed 's/^/  /'
  dpkg-deb --contents "$package" | awk '{print "  " $6}'
done
for package in "$build"/packages/*.tar.gz; do
  echo "example: $(basename "$package")"
  tar tzf "$package" | sed 's/^/  /'
done
if command -v lintian >/dev/null; then
  # Errors fail the step; warnings are listed.
  lintian --fail-on error --tag-display-limit 0 "$build"/packages/*.deb 2>&1 |
    grep -v 'running with root privileges' || true
  lintian --fail-on error "$build"/packages/*.deb >/dev/null 2>&1 || {
    echo "example: lintian reports errors on the packages" >&2
    exit 1
  }
  echo "example: lintian reports no error on the packages"
else
  echo "example: lintian not found (Debian package lintian, scripts/install-deps.sh)" >&2
  exit 1
fi
