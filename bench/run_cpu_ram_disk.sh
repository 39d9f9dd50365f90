#!/usr/bin/env bash
# RAM test vs the fastest plain fill, disk test vs fio on the same folder and
# size. Usage: bench/run_cpu_ram_disk.sh [folder] [disk GiB] [ram GiB] [rounds]
# The figures of a shared or virtual machine vary by tens of percent from run
# to run, so the rounds alternate (RAM, our disk test, fio), every figure is
# printed with the load average it was taken at, and the ratios are medians.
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
load() { cut -d' ' -f1 /proc/loadavg; }

echo "== $(nproc) CPUs; RAM ${ram_gib} GiB; disk ${disk_gib} GiB in $folder ($(df -PT "$folder" | awk 'NR==2{print $2}')); $rounds rounds"
size="${disk_gib}G"
fiofile="$folder/fio-bench.tmp"
fio_json() { fio --output-format=json --name=j --filename="$fiofile" --size="$size" "$@"; }
results=$(mktemp)
trap 'rm -f "$results" "$fiofile"' EXIT
# Each result line: who round key load value
for round in $(seq "$rounds"); do
  $bench ram "$ram_gib" | sed "s/^/ours $round /; s/ \([^ ]*\)$/ $(load) \1/" >>"$results"
  drop_caches
  $bench disk "$folder" "$disk_gib" | sed "s/^/ours $round /; s/ \([^ ]*\)$/ $(load) \1/" >>"$results"
  rm -f "$fiofile"
  drop_caches
  echo "fio $round write $(load) $(fio_json --bs=16M --rw=write --ioengine=psync --end_fsync=1 --direct=0 | tr -d '\n')" >>"$results"
  drop_caches
  echo "fio $round read $(load) $(fio_json --bs=16M --rw=read --ioengine=psync --direct=1 | tr -d '\n')" >>"$results"
  echo "fio $round rand $(load) $(fio_json --bs=4k --rw=randread --ioengine=psync --direct=1 --iodepth=1 --runtime=4 --time_based | tr -d '\n')" >>"$results"
  rm -f "$fiofile"
done

python3 - "$results" <<'PY'
import json, statistics, sys
ours, fio = {}, {}
for line in open(sys.argv[1]):
    parts = line.rstrip("\n").split(" ", 4)
    if len(parts) < 5:
        continue
    who, rnd, key, load, rest = parts
    if who == "ours":
        try:
            ours.setdefault(key, []).append((float(rest.rstrip("%")), load))
        except ValueError:
            pass
    else:
        j = json.loads(rest[rest.index("{"):])["jobs"][0]
        v = (j["write"]["bw_bytes"] / 1e9 if key == "write" else
             j["read"]["bw_bytes"] / 1e9 if key == "read" else j["read"]["iops"])
        fio.setdefault(key, []).append((v, load))
def listed(xs, digits):
    return ", ".join(f"{v:.{digits}f} (load {l})" for v, l in xs)
def med(xs):
    return statistics.median(v for v, _ in xs)
def row(name, o, f, target, digits):
    o, f = ours.get(o, []), fio.get(f, [])
    if not o or not f:
        print(f"{name}: no figures"); return
    print(f"{name}:\n  ours {listed(o, digits)}\n  fio  {listed(f, digits)}\n"
          f"  median/median {100 * med(o) / med(f):.0f}% (target >= {target}%),"
          f" best/best {100 * max(v for v, _ in o) / max(v for v, _ in f):.0f}%")
def ram(name, key, target):
    xs = ours.get(key, [])
    if xs:
        print(f"{name}: {', '.join(f'{v:.0f}% (load {l})' for v, l in xs)}; median {med(xs):.0f}%"
              + (f" (target >= {target}%)" if target else ""))
for key in ("ram_memset_fill_gbps", "ram_stream_fill_gbps", "ram_best_fill_gbps", "ram_plain_read_gbps",
            "ram_write_gbps", "ram_verify_gbps"):
    if key in ours:
        print(f"{key}: {listed(ours[key], 2)}; median {med(ours[key]):.2f}")
ram("RAM write vs best fill", "ram_write_vs_fill", 0)
ram("RAM verify vs best fill", "ram_verify_vs_fill", 70)
ram("RAM verify vs plain read", "ram_verify_vs_read", 0)
row("disk sequential write GB/s", "disk_write_gbps", "write", 100, 3)
row("disk sequential read GB/s", "disk_read_gbps", "read", 95, 3)
row("disk random 4 KiB read IOPS", "disk_iops_4k", "rand", 100, 0)
PY
