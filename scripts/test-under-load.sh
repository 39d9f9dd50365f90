#!/usr/bin/env bash
# Runs the three test suites of scripts/test.sh (tsan, asan, plain) the given
# number of times (3 by default) while stress-ng keeps every core busy, then
# prints each test that ever failed with how often. For changes to threads,
# servers or timing before they land; not part of CI.
# Usage: scripts/test-under-load.sh [rounds]
# JOBS=N limits the build and ctest jobs (all cores by default); stress-ng
# takes every core either way.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
bash scripts/deps.sh stress-ng
jobs=${JOBS:-$(nproc)}
# The builds exactly as scripts/test.sh makes them.
for cfg in tsan asan plain; do
  dir=build-test-$cfg
  san=""; [ "$cfg" = plain ] || san=$cfg
  flags="-O2 -g1 -DNDEBUG"; [ -z "$san" ] || flags="-O1 -g1 -DNDEBUG"
  echo "== $cfg build"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_SANITIZE="$san" -DORVEL_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" >/dev/null
  cmake --build "$dir" -j "$jobs"
done

failures=$(mktemp)
stress_pid=""
cleanup() {
  if [ -n "$stress_pid" ]; then
    kill "$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
  fi
  rm -f "$failures"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

stress-ng --cpu "$(nproc)" --quiet &
stress_pid=$!
for ((round = 1; round <= rounds; round++)); do
  for cfg in tsan asan plain; do
    dir=build-test-$cfg
    echo "== round $round of $rounds: $cfg tests under load"
    log="$dir/Testing/Temporary/LastTestsFailed.log"
    rm -f "$log"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      ctest --test-dir "$dir" -j "$jobs" --output-on-failure >"$dir/under-load-$round.log" 2>&1 || true
    # Lines of "number:name"; the name is what counts across rounds.
    [ -f "$log" ] && sed -e 's/^[0-9]*://' -e "s/^/$cfg /" "$log" >>"$failures"
  done
done

echo "== tests that failed under load ($rounds rounds; logs in build-test-*/under-load-N.log)"
if [ -s "$failures" ]; then
  sort "$failures" | uniq -c | sort -rn | awk '{ printf "%3d of %d  %s %s\n", $1, '"$rounds"', $2, $3 }'
  exit 1
fi
echo "none"
