#!/usr/bin/env bash
# Builds and runs every test: a plain build, AddressSanitizer + UBSan, and
# ThreadSanitizer for the suites of threaded code.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
status=0
# The README's run command, built exactly as a user builds it (Release), with
# warnings as errors; --version makes it exit at once.
echo "== release build (scripts/run.sh)"
ORVEL_WERROR=ON bash scripts/run.sh --version
for cfg in tsan asan plain; do
  dir=build-test-$cfg
  san=""; [ "$cfg" = plain ] || san=$cfg
  # Line tables only, and -O1 under a sanitizer (its own advice): these
  # builds take half the time of -O2 -g, and reports still name the lines.
  flags="-O2 -g1 -DNDEBUG"; [ -z "$san" ] || flags="-O1 -g1 -DNDEBUG"
  echo "== $cfg build"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_SANITIZE="$san" -DORVEL_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $cfg tests"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure || status=1
done
exit $status
