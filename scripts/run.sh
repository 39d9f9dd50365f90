#!/usr/bin/env bash
# Builds orvel-gpu in Release and starts it: the web app, or with --run PLAN
# a plan in the terminal (further options are passed on).
# ORVEL_WERROR=ON turns compiler warnings into errors (the test command sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DORVEL_WERROR="${ORVEL_WERROR:-OFF}" >/dev/null
cmake --build build-release -j "$(nproc)"
exec ./build-release/orvel-gpu "$@"
