#!/usr/bin/env bash
# Builds and runs every test: a plain build, AddressSanitizer + UBSan, and
# ThreadSanitizer for the suites of threaded code.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test_builds.sh
bash scripts/deps.sh
jobs=$(nproc)
status=0
# The README's run command, built exactly as a user builds it (Release), with
# warnings as errors; --version makes it exit at once.
echo "== release build (scripts/run.sh)"
ORVEL_WERROR=ON bash scripts/run.sh --version
for cfg in "${test_configs[@]}"; do
  test_build "$cfg" "$jobs"
  echo "== $cfg tests"
  test_run "$cfg" "$jobs" || status=1
done
exit $status
