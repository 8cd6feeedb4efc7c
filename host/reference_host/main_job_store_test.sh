#!/bin/sh
# The main job against a store file: a second run goes on from exactly what
# the first stored and sends nothing but its calls; a file the store refuses
# keeps every byte and gets no -wal or -shm file beside it.
#
#   main_job_store_test.sh path/to/counter_service_host
set -u
host=$1
scratch=$(mktemp -d)
trap 'chmod -R u+w "$scratch"; rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run NAME EXPECTED-EXIT ARGS...: runs the main job, its output in NAME.txt.
run() {
  name=$1
  expected=$2
  shift 2
  "$host" "$@" >"$scratch/$name.txt" 2>&1
  code=$?
  [ "$code" -eq "$expected" ] || { cat "$scratch/$name.txt"; fail "$name: exit code $code, not $expected"; }
}

# counter NAME COUNTER: the value the table of NAME.txt shows for COUNTER.
counter() {
  sed -n '/^Counters/,/^ *\[/p' "$scratch/$1.txt" | awk -v name="$2" '$1 == name { print $2 }'
}

one="--threads=1 --calls=10 --workers=0"
# The first run stores requests = 9 (nine increments of 1, the tenth call a set).
for case in floor kept; do
  run "$case.first" 0 --deltas=1 $one --store="$scratch/$case.db"
  [ "$(counter "$case.first" requests)" = 9 ] || fail "$case: the first run did not store 9"
done
# -1000 first: the 9 meets the floor at 0 at once; 0, 2000, 1000, ... 4000.
run floor.second 0 --deltas=-1000,2000 $one --store="$scratch/floor.db"
grep -q 'holds 4 counters of earlier runs' "$scratch/floor.second.txt" || fail "floor: the stored counters were not read"
[ "$(counter floor.second requests)" = 4000 ] || fail "floor: requests is $(counter floor.second requests), not 4000"
# 2000 first: nothing is cut, the 9 stays: 9 + 5 x 2000 - 4 x 1000.
run kept.second 0 --deltas=2000,-1000 $one --store="$scratch/kept.db"
[ "$(counter kept.second requests)" = 6009 ] || fail "kept: requests is $(counter kept.second requests), not 6009"
# Four threads and two workers: the order decides, and the check takes the
# range from the stored 6009: 6009 + 720000 - 360000 (increments first) to
# 720000 (decrements first, the floor met).
run kept.third 0 --deltas=-1000,2000 --calls=200 --store="$scratch/kept.db"
grep -q 'requests 366009\.\.720000' "$scratch/kept.third.txt" || fail "kept: not the range from the stored 6009"

# Refused files: exit code 3, every byte kept, nothing beside them.
printf 'somebody else s notes\n' >"$scratch/notes.db"
cp "$scratch/floor.db" "$scratch/readonly.db"
chmod 0444 "$scratch/readonly.db"
for file in notes readonly; do
  cp -p "$scratch/$file.db" "$scratch/$file.before"
  run "$file.refused" 3 --calls=10 --store="$scratch/$file.db"
  cmp -s "$scratch/$file.db" "$scratch/$file.before" || fail "$file: the refused file was changed"
  for sidecar in -wal -shm; do
    [ ! -e "$scratch/$file.db$sidecar" ] || fail "$file: a $sidecar file was left"
  done
done
grep -q 'is not an SQLite database' "$scratch/notes.refused.txt" || fail "notes: no clear message"
grep -q 'cannot be written: read-only file (mode 0444)' "$scratch/readonly.refused.txt" ||
  fail "readonly: no clear message"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "main job store: all checks passed"
