# The three test builds (tsan, asan, plain) and how their tests run, shared by
# scripts/test.sh and scripts/test-under-load.sh. Source it; it runs nothing.

test_configs=(tsan asan plain)

# Configures and builds build-test-<cfg> with warnings as errors.
# Line tables only, and -O1 under a sanitizer (its own advice): these builds
# take half the time of -O2 -g, and reports still name the lines.
test_build() {
  local cfg=$1 jobs=$2
  local dir=build-test-$cfg san="" flags="-O2 -g1 -DNDEBUG"
  [ "$cfg" = plain ] || { san=$cfg; flags="-O1 -g1 -DNDEBUG"; }
  echo "== $cfg build"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_SANITIZE="$san" -DORVEL_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # The benches run by hand only, but they must keep building.
  [ "$cfg" != plain ] || cmake --build "$dir" -j "$jobs" --target benches
}

# Runs the tests of build-test-<cfg>; further arguments go to ctest.
test_run() {
  local cfg=$1 jobs=$2
  shift 2
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "build-test-$cfg" -j "$jobs" --output-on-failure "$@"
}
