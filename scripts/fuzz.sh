#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each one for a
# short time over its committed corpus. New inputs go to a scratch folder, so
# the committed corpus only changes by hand.
#   scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${CSA_JOBS:-$(nproc)}"
status=0
for fuzzer in build/fuzz/bin/*_fuzzer; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer" _fuzzer)
  scratch=$(mktemp -d)
  echo "fuzz: $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 "$scratch" "fuzz/corpus/$name" >"$scratch.log" 2>&1; then
    tail -n 60 "$scratch.log"
    status=1
  else
    grep -E '^(Done|stat::number_of_executed_units)' "$scratch.log" || true
  fi
  rm -rf "$scratch" "$scratch.log"
done
exit $status
