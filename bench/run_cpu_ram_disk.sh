#!/usr/bin/env bash
# RAM test vs the fastest plain fill, disk test vs fio on the same folder and
# size. Usage:
#   bench/run_cpu_ram_disk.sh [folder] [disk GiB] [ram GiB] [rounds] [page cache GiB]
# The figures of a shared or virtual machine vary by tens of percent from run
# to run, so the rounds alternate (RAM, our disk test, fio), every figure is
# printed with the load average it was taken at, and the ratios are medians.
# The time the RAM test takes to make its memory ready is set beside the
# fastest way of the machine (every thread backs its own blocks, with huge
# pages asked for or not), each taken with the page cache full, as after a
# disk test: a file of the given whole GiB (in the folder) read back right
# before each, the baselines and the test in alternating order.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-$PWD/build-bench/disk}
[ -n "$folder" ] || folder=$PWD/build-bench/disk
disk_gib=${2:-2}
ram_gib=${3:-4}
rounds=${4:-3}
cache_gib=${5:-6}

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

echo "== $(nproc) CPUs; RAM ${ram_gib} GiB with ${cache_gib} GiB of page cache; disk ${disk_gib} GiB in $folder ($(df -PT "$folder" | awk 'NR==2{print $2}')); $rounds rounds"
size="${disk_gib}G"
fiofile="$folder/fio-bench.tmp"
cachefile="$folder/page-cache.tmp"
fio_json() { fio --output-format=json --name=j --filename="$fiofile" --size="$size" "$@"; }
fill_cache() {
  [ -f "$cachefile" ] || dd if=/dev/zero of="$cachefile" bs=16M count=$((cache_gib * 64)) status=none
  cat "$cachefile" >/dev/null
}
results=$(mktemp)
trap 'rm -f "$results" "$fiofile" "$cachefile"' EXIT
# Each result line: who round key load value
for round in $(seq "$rounds"); do
  ram_runs=("ram_ready $ram_gib small" "ram_ready $ram_gib huge" "ram $ram_gib")
  [ $((round % 2)) -eq 1 ] || ram_runs=("ram $ram_gib" "ram_ready $ram_gib huge" "ram_ready $ram_gib small")
  for run in "${ram_runs[@]}"; do
    fill_cache
    # shellcheck disable=SC2086 # the run's words are its arguments
    $bench $run | sed "s/^/ours $round /; s/ \([^ ]*\)$/ $(load) \1/" >>"$results"
  done
  rm -f "$cachefile"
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
ours, fio, by_round = {}, {}, {}
for line in open(sys.argv[1]):
    parts = line.rstrip("\n").split(" ", 4)
    if len(parts) < 5:
        continue
    who, rnd, key, load, rest = parts
    if who == "ours":
        try:
            ours.setdefault(key, []).append((float(rest.rstrip("%")), load))
            by_round.setdefault(rnd, {})[key] = (float(rest.rstrip("%")), load)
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
for key in ("ram_fill_s", "ram_ready_small_s", "ram_ready_huge_s", "ram_pass_s", "ram_memset_fill_gbps",
            "ram_stream_fill_gbps", "ram_best_fill_gbps", "ram_plain_read_gbps", "ram_write_gbps", "ram_verify_gbps"):
    if key in ours:
        print(f"{key}: {listed(ours[key], 2)}; median {med(ours[key]):.2f}")
ram("RAM write vs best fill", "ram_write_vs_fill", 0)
# Making the memory ready: the test's own against the fastest all-thread way
# of the same round; target: at most 1.5 times it plus 0.5 s.
fills = []
for rnd, r in sorted(by_round.items(), key=lambda kv: int(kv[0])):
    if not all(k in r for k in ("ram_fill_s", "ram_ready_small_s", "ram_ready_huge_s")):
        continue
    fill, small, huge = r["ram_fill_s"], r["ram_ready_small_s"], r["ram_ready_huge_s"]
    best = min(small[0], huge[0])
    limit = 1.5 * best + 0.5
    fills.append((fill[0], best, huge[0], limit))
    print(f"RAM ready, round {rnd}: test {fill[0]:.2f} s (load {fill[1]}); all threads, small pages"
          f" {small[0]:.2f} s (load {small[1]}), huge pages {huge[0]:.2f} s (load {huge[1]});"
          f" limit {limit:.2f} s: {'within' if fill[0] <= limit else 'OVER'}")
if fills:
    med_fill = statistics.median(f for f, _, _, _ in fills)
    med_best = statistics.median(b for _, b, _, _ in fills)
    print(f"RAM ready: median test {med_fill:.2f} s, median best all-thread {med_best:.2f} s"
          f" (target <= {1.5 * med_best + 0.5:.2f} s), median test / huge-page all-thread"
          f" {100 * statistics.median(f / h for f, _, h, _ in fills):.0f}%")
ram("RAM verify vs best fill", "ram_verify_vs_fill", 70)
ram("RAM verify vs plain read", "ram_verify_vs_read", 0)
row("disk sequential write GB/s", "disk_write_gbps", "write", 100, 3)
row("disk sequential read GB/s", "disk_read_gbps", "read", 95, 3)
row("disk random 4 KiB read IOPS", "disk_iops_4k", "rand", 100, 0)
PY
