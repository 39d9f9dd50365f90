#!/usr/bin/env bash
# Builds both programs in Release and starts one of them: orvel-gpu (the web
# app, or with --run PLAN a plan in the terminal), or with --agent first the
# monitoring agent orveld and its dashboard. Further options are passed on.
# ORVEL_WERROR=ON turns compiler warnings into errors (the test command sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DORVEL_WERROR="${ORVEL_WERROR:-OFF}" >/dev/null
cmake --build build-release -j "$(nproc)"
if [ "${1:-}" = "--agent" ]; then
  shift
  # orveld starts orvel-gpu from its own folder when the dashboard asks for tests.
  exec ./build-release/orveld "$@"
fi
exec ./build-release/orvel-gpu "$@"
