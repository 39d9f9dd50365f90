#!/usr/bin/env bash
# Copies from the running machine the /proc, /sys and /etc files that orveld's
# collectors read into a fixture tree, tests/fixtures/<machine>/ by default,
# so the collectors' tests can run on it with the tree as their root folder.
# Only those files are taken; relative symlinks met on the way (sysfs class
# entries, cpufreq policies, /etc/os-release) are kept as links, so the tree
# reads like the live system. host.tsv records the facts that are not files
# (host name, uname, clock ticks, page size, the space of each disk file
# system, the IPv4 addresses) for the tests' fake host.
#
# Usage: scripts/capture_fixture.sh MACHINE [--out DIR] [--procs N | --pids "P1 P2 ..."]
#   --procs N   how many /proc/<pid> entries to take, lowest pids first, at
#               most 4 of them kernel threads (default 24; 0 for none)
#   --pids L    exactly these processes instead
#
# Review the tree before committing it: it holds the host name, process names
# and executable paths of the machine.
set -euo pipefail

usage() { sed -n '2,/^set -e/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 2; }
[ $# -ge 1 ] || usage
machine="$1"; shift
case "$machine" in ''|*/*|.*) echo "bad machine name: $machine" >&2; exit 2;; esac
here="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$here/tests/fixtures/$machine"
procs=24
pids=""
while [ $# -gt 0 ]; do
  case "$1" in
    --out) OUT="$2"; shift 2;;
    --procs) procs="$2"; shift 2;;
    --pids) pids="$2"; shift 2;;
    *) usage;;
  esac
done
case "$procs" in ''|*[!0-9]*) echo "bad --procs: $procs" >&2; exit 2;; esac
case "$pids" in *[!0-9\ ]*) echo "bad --pids: $pids" >&2; exit 2;; esac
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

# Prints where the live path $1 lands in the tree. Relative links on the way
# are recreated in the tree and followed textually; a link with an absolute
# target is not kept (it would point out of the tree) and its content is
# copied under the link's own name instead.
tree_path() {
  local rest="${1#/}" cur="" part target hops=0
  while [ -n "$rest" ]; do
    part="${rest%%/*}"
    if [ "$part" = "$rest" ]; then rest=""; else rest="${rest#*/}"; fi
    case "$part" in ''|.) continue;; ..) cur="${cur%/*}"; continue;; esac
    cur="$cur/$part"
    [ -L "$cur" ] || continue
    target="$(readlink "$cur")"
    case "$target" in /*) continue;; esac
    if [ ! -L "$OUT$cur" ]; then
      mkdir -p "$(dirname "$OUT$cur")"
      ln -s "$target" "$OUT$cur"
    fi
    rest="$target${rest:+/$rest}"
    cur="${cur%/*}"
    hops=$((hops + 1))
    [ "$hops" -le 40 ] || return 1
  done
  printf '%s\n' "$cur"
}

# Copies one file (read to its end: /proc and /sys files report size 0).
# Missing or unreadable files are skipped, as the collectors skip them.
grab() {
  local f dest
  for f in "$@"; do
    if [ ! -f "$f" ] || [ ! -r "$f" ]; then continue; fi
    dest="$OUT$(tree_path "$f")" || continue
    mkdir -p "$(dirname "$dest")"
    if cat "$f" > "$dest.tmp" 2>/dev/null; then mv "$dest.tmp" "$dest"; else rm -f "$dest.tmp"; fi
  done
}

# Copies a link as a link (the text it holds), without following it.
grab_link() {
  local f target
  for f in "$@"; do
    target="$(readlink "$f" 2>/dev/null)" || continue
    mkdir -p "$(dirname "$OUT$f")"
    ln -sfn "$target" "$OUT$f"
  done
}

# --- system facts and processors -------------------------------------------------------------
grab /proc/stat /proc/cpuinfo /proc/meminfo /proc/uptime /etc/os-release /usr/lib/os-release
grab /sys/devices/system/cpu/online
for cpu in /sys/devices/system/cpu/cpu[0-9]*; do
  grab "$cpu"/topology/{physical_package_id,core_cpus_list,thread_siblings_list}
  grab "$cpu"/cpufreq/{scaling_cur_freq,cpuinfo_max_freq}
  for index in "$cpu"/cache/index[0-9]*; do
    grab "$index"/{level,type,size,id,shared_cpu_list}
  done
done
grab /sys/class/dmi/id/{sys_vendor,product_name,board_vendor,board_name,bios_version,bios_date}

# --- battery ---------------------------------------------------------------------------------
mkdir -p "$OUT/sys/class/power_supply"
for supply in /sys/class/power_supply/*; do
  [ -e "$supply" ] || continue
  grab "$supply"/{type,scope,status,online,present,capacity,energy_now,energy_full,charge_now,charge_full}
done

# --- processes -------------------------------------------------------------------------------
taken=0
kthreads=0
if [ -n "$pids" ]; then
  read -ra pid_list <<< "$pids"
  procs=${#pid_list[@]}
  candidates="$pids"
  kthreads=-1000000  # the listed ones are all wanted
else
  candidates="$(find /proc -mindepth 1 -maxdepth 1 -regex '/proc/[0-9]+' -printf '%f\n' | sort -n)"
fi
for pid in $candidates; do
  [ "$taken" -lt "$procs" ] || break
  [ "$pid" != "$$" ] || continue
  stat="$(cat "/proc/$pid/stat" 2>/dev/null)" || continue
  flags="$(printf '%s' "${stat##*)}" | awk '{print $7}')"
  if [ $(( ${flags:-0} & 0x200000 )) -ne 0 ]; then  # a kernel thread
    [ "$kthreads" -lt 4 ] || continue
    kthreads=$((kthreads + 1))
  fi
  grab "/proc/$pid/stat"
  grab_link "/proc/$pid/exe"
  taken=$((taken + 1))
done

# --- disks, volumes, network, graphics cards and sensors ------------------------------------
# Keeps the link $1 (and the links on its way) without reading through it.
keep_link() {
  local f
  for f in "$@"; do
    [ -L "$f" ] || continue
    tree_path "$f" > /dev/null || true
  done
}
grab /proc/diskstats
# /proc/self (and /proc/net, a link into it) name the reading process: these
# two files go into the tree under the names the collectors read.
mkdir -p "$OUT/proc/self" "$OUT/proc/net"
cat /proc/self/mountinfo > "$OUT/proc/self/mountinfo"
cat /proc/net/dev > "$OUT/proc/net/dev"
for b in /sys/class/block/*; do
  keep_link "$b" "$b/device"
  grab "$b"/{size,hidden,removable,partition,dm/name} "$b"/queue/rotational
  grab "$b"/device/{vendor,model,name}
  for s in "$b"/slaves/*; do keep_link "$s"; done
done
keep_link /sys/block/* /sys/dev/block/*
for n in /sys/class/net/*; do
  keep_link "$n" "$n/device" "$n/phy80211"
  grab "$n"/{type,operstate,carrier,speed,uevent} "$n"/statistics/{rx_bytes,tx_bytes}
done
for c in /sys/class/drm/card*; do
  keep_link "$c" "$c/device"
  grab "$c"/device/{vendor,device,product_name,gpu_busy_percent} \
       "$c"/device/mem_info_{vram_total,vram_used,gtt_total,gtt_used}
done
for h in /sys/class/hwmon/*; do
  keep_link "$h" "$h/device"
  grab "$h"/name "$h"/temp*_{input,label,crit} "$h"/fan*_{input,label}
done
for z in /sys/class/thermal/thermal_zone*; do
  keep_link "$z"
  grab "$z"/{type,temp}
done
for r in /sys/class/powercap/intel-rapl:*; do
  keep_link "$r"
  grab "$r"/{name,energy_uj,max_energy_range_uj}
done
for class in block net drm hwmon thermal powercap; do mkdir -p "$OUT/sys/class/$class"; done

# --- facts that are not files ----------------------------------------------------------------
{
  printf 'host_name\t%s\n' "$(hostname)"
  printf 'sysname\t%s\n' "$(uname -s)"
  printf 'release\t%s\n' "$(uname -r)"
  printf 'version\t%s\n' "$(uname -v)"
  printf 'machine\t%s\n' "$(uname -m)"
  printf 'clock_ticks\t%s\n' "$(getconf CLK_TCK)"
  printf 'page_size\t%s\n' "$(getconf PAGESIZE)"
  # statvfs of each disk file system: total, free and available bytes.
  awk '{ for (i = 7; i <= NF; ++i) if ($i == "-") { print $5, $(i + 1); break } }' /proc/self/mountinfo |
    while read -r mount type; do
      case "$type" in
        ext2|ext3|ext4|xfs|btrfs|f2fs|vfat|msdos|exfat|ntfs|ntfs3|fuseblk|jfs|reiserfs|hfsplus|nilfs2|bcachefs) ;;
        *) continue;;
      esac
      mount="$(printf '%b' "$mount")"
      set -- $(stat -f -c '%b %f %a %S' "$mount" 2>/dev/null) || continue
      [ $# -eq 4 ] || continue
      printf 'fs_space\t%s\t%s\t%s\t%s\n' "$mount" $(( $1 * $4 )) $(( $2 * $4 )) $(( $3 * $4 ))
    done
  # IPv4 addresses as getifaddrs names them (a label such as eth0:1 included).
  ip -o -4 addr show 2>/dev/null | awk '{ split($4, a, "/"); label = $2
    for (i = 5; i <= NF; ++i) if (index($i, $2 ":") == 1) label = $i
    printf "ipv4\t%s\t%s\n", label, a[1] }'
} > "$OUT/host.tsv"

echo "captured into $OUT"
