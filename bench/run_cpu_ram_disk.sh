#!/usr/bin/env bash
# RAM test vs a plain multi-threaded fill, disk test vs fio on the same folder
# and size. Usage: bench/run_cpu_ram_disk.sh [folder] [disk GiB] [ram GiB] [rounds]
# The figures of a shared or virtual machine vary by tens of percent from run
# to run, so the disk runs alternate with fio's and the best of each counts.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-$PWD/build-bench/disk}
[ -n "$folder" ] || folder=$PWD/build-bench/disk
disk_gib=${2:-2}
ram_gib=${3:-4}
rounds=${4:-3}

if ! command -v fio >/dev/null; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends fio >/dev/null
fi

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-bench --target orvel_bench_cpu_ram_disk >/dev/null
bench=build-bench/orvel_bench_cpu_ram_disk
mkdir -p "$folder"

drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || true; }

echo "== RAM (${ram_gib} GiB)"
$bench ram "$ram_gib"

echo "== disk (${disk_gib} GiB in $folder, best of $rounds rounds, ours and fio alternating)"
size="${disk_gib}G"
fiofile="$folder/fio-bench.tmp"
fio_json() { fio --output-format=json --name=j --filename="$fiofile" --size="$size" "$@"; }
results=$(mktemp)
trap 'rm -f "$results" "$fiofile"' EXIT
for round in $(seq "$rounds"); do
  drop_caches
  $bench disk "$folder" "$disk_gib" | sed "s/^/ours $round /" >>"$results"
  rm -f "$fiofile"
  drop_caches
  echo "fio $round write $(fio_json --bs=16M --rw=write --ioengine=psync --end_fsync=1 --direct=0 | tr -d '\n')" >>"$results"
  drop_caches
  echo "fio $round read $(fio_json --bs=16M --rw=read --ioengine=psync --direct=1 | tr -d '\n')" >>"$results"
  echo "fio $round rand $(fio_json --bs=4k --rw=randread --ioengine=psync --direct=1 --iodepth=1 --runtime=4 --time_based | tr -d '\n')" >>"$results"
  rm -f "$fiofile"
done

python3 - "$results" <<'PY'
import json, statistics, sys
ours = {"disk_write_gbps": [], "disk_read_gbps": [], "disk_iops_4k": []}
fio = {"write": [], "read": [], "rand": []}
for line in open(sys.argv[1]):
    who, rnd, key, rest = line.rstrip("\n").split(" ", 3)
    if who == "ours" and key in ours:
        ours[key].append(float(rest))
    elif who == "fio":
        j = json.loads(rest[rest.index("{"):])["jobs"][0]
        fio[key].append(j["write"]["bw_bytes"] / 1e9 if key == "write" else
                        j["read"]["bw_bytes"] / 1e9 if key == "read" else j["read"]["iops"])
def row(name, o, f, target, unit):
    print(f"{name}: ours {', '.join(f'{x:.{unit}f}' for x in o)} | fio {', '.join(f'{x:.{unit}f}' for x in f)}"
          f" | best/best {100 * max(o) / max(f):.0f}%, median/median"
          f" {100 * statistics.median(o) / statistics.median(f):.0f}% (target >= {target}%)")
row("disk sequential write GB/s", ours["disk_write_gbps"], fio["write"], 85, 3)
row("disk sequential read GB/s", ours["disk_read_gbps"], fio["read"], 85, 3)
row("disk random 4 KiB read IOPS", ours["disk_iops_4k"], fio["rand"], 80, 0)
PY
