#!/usr/bin/env bash
# orveld's cost on this machine: CPU per light and per detailed pass from a
# build_report loop, then orveld and Debian's prometheus-node-exporter side by
# side, each asked once a second (CPU % of one core and RSS of each process
# tree). Usage: bench/run_agent_side_by_side.sh [seconds per window, >= 60] [passes]
# A shared or busy machine moves these figures: say so when quoting them.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
passes=${2:-1000}

exporter=/usr/bin/prometheus-node-exporter
if [ ! -x "$exporter" ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends prometheus-node-exporter >/dev/null
fi

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-bench --target orveld agent_pass_bench >/dev/null

echo "== machine: $(nproc) CPUs, $(ls /proc | grep -c '^[0-9]') processes, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== build_report loop ($passes passes each)"
build-bench/agent_pass_bench "$passes"
python3 bench/agent_side_by_side.py "$PWD/build-bench/orveld" "$exporter" "$seconds"
