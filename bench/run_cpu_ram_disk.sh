#!/usr/bin/env bash
# RAM test vs a plain multi-threaded fill, disk test vs fio on the same folder
# and size. Usage: bench/run_cpu_ram_disk.sh [folder] [disk GiB] [ram GiB]
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-$PWD/build-bench/disk}
disk_gib=${2:-2}
ram_gib=${3:-4}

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

echo "== disk (${disk_gib} GiB in $folder)"
drop_caches
ours=$($bench disk "$folder" "$disk_gib")
echo "$ours"
get() { echo "$ours" | awk -v k="$1" '$1 == k { print $2 }'; }

size="${disk_gib}G"
fiofile="$folder/fio-bench.tmp"
fio_json() { fio --output-format=json --name=j --filename="$fiofile" --size="$size" "$@"; }
rm -f "$fiofile"
drop_caches
w=$(fio_json --bs=16M --rw=write --ioengine=psync --end_fsync=1 --direct=0)
drop_caches
r=$(fio_json --bs=16M --rw=read --ioengine=psync --direct=1)
q=$(fio_json --bs=4k --rw=randread --ioengine=psync --direct=1 --iodepth=1 --runtime=4 --time_based)
rm -f "$fiofile"

python3 - "$(get disk_write_gbps)" "$(get disk_read_gbps)" "$(get disk_iops_4k)" "$w" "$r" "$q" <<'PY'
import json, sys
ow, orr, oi = (float(x) for x in sys.argv[1:4])
w, r, q = (json.loads(x[x.index("{"):]) for x in sys.argv[4:7])
fw = w["jobs"][0]["write"]["bw_bytes"] / 1e9
fr = r["jobs"][0]["read"]["bw_bytes"] / 1e9
fi = q["jobs"][0]["read"]["iops"]
print(f"fio_write_gbps {fw:.3f}\nfio_read_gbps {fr:.3f}\nfio_iops_4k {fi:.0f}")
print(f"disk_write_vs_fio {100 * ow / fw:.0f}%  (target >= 85%)")
print(f"disk_read_vs_fio {100 * orr / fr:.0f}%  (target >= 85%)")
print(f"disk_iops_vs_fio {100 * oi / fi:.0f}%  (target >= 80%)")
PY
