// Disks and volumes, every pass: each whole disk with its model, kind, size,
// temperature and cumulative I/O counters, and the mounted file systems that
// live on it. The pass turns the counters into rates (keyed by `name`).
//
// Volumes are the mounts of block-device file systems (ext4, xfs, btrfs,
// vfat, exfat, ntfs, fuseblk ...), one per device: tmpfs, overlay, squashfs
// and other image mounts are never volumes, and network and FUSE mounts are
// never asked for their space. The space of the others is asked through a
// MountSpaceProbe, so a mount that hangs is skipped, not waited for. A
// volume whose disk is not listed (a loop image, a device without a parent
// disk in sysfs) becomes an entry of its own.
//
// One thread (the sampler's) uses a DiskCollector.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/metrics/block_devices.h"
#include "agent/metrics/host_api.h"
#include "agent/metrics/mount_space.h"
#include "agent/metrics/no_value.h"
#include "agent/metrics/roots.h"

namespace orvel::agent {

struct VolumeStat {
  std::string mount;    // mount point: "/", "/home", "/media/u/My Disk"
  std::string dev;      // mount source: "/dev/nvme0n1p2"
  std::string type;     // file system: "ext4", "btrfs", "vfat"
  uint64_t size = 0;    // bytes: f_blocks x f_frsize
  uint64_t used = 0;    // bytes: (f_blocks - f_bfree) x f_frsize
  uint64_t avail = 0;   // bytes free to unprivileged users: f_bavail x f_frsize
  double used_pct = kNoValue;  // as df shows it (df_used_pct)
};

// Used percent as df shows it: used / (used + avail) x 100, where avail is
// the space free to unprivileged users (f_bavail), so the blocks reserved
// for root count as full. NaN when both are 0.
double df_used_pct(uint64_t used_bytes, uint64_t avail_bytes);

struct DiskStat {
  std::string name;     // kernel name ("nvme0n1", "sda"); the mount point for a volume-only entry
  std::string model;    // "" when unknown (the report shows the name); "Volum <mount>" for a volume-only entry
  std::string kind;     // "SSD NVMe", "USB", "card", "SSD", "HDD" or "Disc"
  uint64_t size = 0;    // bytes; 0 when unknown
  bool counters_valid = false;  // the disk is in /proc/diskstats
  uint64_t read_bytes = 0;
  uint64_t written_bytes = 0;
  uint64_t reads = 0;
  uint64_t writes = 0;
  double busy_s = kNoValue;  // cumulative seconds with I/O in flight
  double temp = kNoValue;    // degrees C, kept only within -39..149
  std::vector<VolumeStat> volumes;  // by mount point
};

class DiskCollector {
 public:
  static constexpr std::chrono::milliseconds kDefaultSpaceDeadline{500};
  // drivetemp asks the drive itself (a SMART command) on every read.
  static constexpr double kSlowTempInterval_s = 10.0;

  DiskCollector(Roots roots, std::shared_ptr<HostApi> host,
                std::chrono::milliseconds space_deadline = kDefaultSpaceDeadline);

  // The disks in name order, then the volume-only entries by mount point.
  // `now_s` is steady-clock seconds, for the slow temperature schedule.
  std::vector<DiskStat> collect(double now_s);

  // Every disk-backed mount point the last collect() found, also those whose
  // space could not be read in time (they are mounted, only slow).
  const std::vector<std::string>& mount_points() const { return mount_points_; }

 private:
  struct SlowTemp {
    double read_at_s = 0;
    double temp = kNoValue;
  };

  double disk_temp(const std::string& name, const std::string& path, bool slow, double now_s);

  Roots roots_;
  BlockDiskCache block_;
  MountSpaceProbe space_;
  std::map<std::string, SlowTemp> slow_temps_;  // by disk name
  std::vector<std::string> mount_points_;
};

}  // namespace orvel::agent
