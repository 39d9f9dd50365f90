#!/usr/bin/env bash
# Runs the three test suites of scripts/test.sh (tsan, asan, plain) the given
# number of times (3 by default) while stress-ng keeps every core busy, then
# prints each test that ever failed with how often (a browser entry by the
# flows that failed in it: "plain browser_dashboard_flows: limits"). For
# changes to threads, servers or timing before they land; not part of CI.
# Usage: scripts/test-under-load.sh [--workers N] [rounds]
# --workers N (or STRESS_WORKERS=N) is the number of stress-ng CPU workers,
# twice the cores by default, so that the tests share each core with two
# busy processes. JOBS=N limits the build and ctest jobs (all cores by
# default).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: $0 [--workers N] [rounds]" >&2
  exit 2
}
workers=${STRESS_WORKERS:-$((2 * $(nproc)))}
rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --workers)
      [ $# -ge 2 ] || usage
      workers=$2
      shift 2
      ;;
    --workers=*)
      workers=${1#--workers=}
      shift
      ;;
    -*) usage ;;
    *)
      rounds=$1
      shift
      ;;
  esac
done
positive='^[1-9][0-9]*$'
[[ $workers =~ $positive ]] || { echo "$0: --workers wants a positive number, got '$workers'" >&2; exit 2; }
[[ $rounds =~ $positive ]] || { echo "$0: rounds wants a positive number, got '$rounds'" >&2; exit 2; }
echo "== $rounds rounds under $workers stress-ng workers on $(nproc) cores"
source scripts/test_builds.sh
bash scripts/deps.sh stress-ng
jobs=${JOBS:-$(nproc)}
# The builds exactly as scripts/test.sh makes them.
for cfg in "${test_configs[@]}"; do test_build "$cfg" "$jobs"; done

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

stress-ng --cpu "$workers" --quiet &
stress_pid=$!
for ((round = 1; round <= rounds; round++)); do
  for cfg in "${test_configs[@]}"; do
    dir=build-test-$cfg
    echo "== round $round of $rounds: $cfg tests under load"
    log="$dir/Testing/Temporary/LastTestsFailed.log"
    rm -f "$log"
    test_run "$cfg" "$jobs" >"$dir/under-load-$round.log" 2>&1 || true
    # Lines of "number:name"; the name is what counts across rounds. A
    # browser entry runs many flows, each of which prints "FAIL <flow>: why":
    # such an entry counts once per failed flow, as "<name>: <flow>".
    [ -f "$log" ] || continue
    flows=$(awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
                 /^FAIL [A-Za-z0-9_]+: / && name != "" { f = $2; sub(/:$/, "", f); print name ": " f }' \
      "$dir/Testing/Temporary/LastTest.log" | sort -u)
    sed -e 's/^[0-9]*://' "$log" | while read -r name; do
      named=$(awk -v n="$name: " 'index($0, n) == 1' <<<"$flows")
      if [ -n "$named" ]; then sed "s/^/$cfg /" <<<"$named"; else echo "$cfg $name"; fi
    done >>"$failures"
  done
done

echo "== tests that failed under load ($rounds rounds; logs in build-test-*/under-load-N.log)"
if [ -s "$failures" ]; then
  sort "$failures" | uniq -c | sort -rn | awk '{ n = $1; $1 = ""; printf "%3d of %d  %s\n", n, '"$rounds"', substr($0, 2) }'
  exit 1
fi
echo "none"
