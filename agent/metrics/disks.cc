/*
 * Builds each pass's disk list. Whole disks come from the block-device cache, get their
 * /proc/diskstats counters matched by name, and get a temperature. Disk-backed mounts whose space
 * the probe returned are then attached to their owning disk, or listed after the disks as
 * volume-only entries. Temperatures from slow sources are cached per disk name and dropped once
 * that disk is no longer listed. mount_points_ keeps the last pass's mount points for
 * mount_points().
 */
#include "agent/metrics/disks.h"

#include <algorithm>
#include <unordered_map>

#include "agent/metrics/block_devices.h"
#include "agent/metrics/diskstats.h"
#include "agent/metrics/sys_text.h"
#include "common/base/mountinfo.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

constexpr double kMinDiskTemp_c = -39;
constexpr double kMaxDiskTemp_c = 149;

// The file holds millidegrees: 45000 gives 45.0. A result outside -39..149, such as 150, is
// reported as no value.
double read_temp_c(const Roots& roots, const std::string& path) {
  std::optional<int64_t> milli = read_sys_i64(roots.path(path));
  if (!milli) return kNoValue;
  double t = static_cast<double>(*milli) / 1000.0;
  return t >= kMinDiskTemp_c && t <= kMaxDiskTemp_c ? t : kNoValue;
}

bool by_mount(const VolumeStat& a, const VolumeStat& b) { return a.mount < b.mount; }

}  // namespace

double df_used_pct(uint64_t used_bytes, uint64_t avail_bytes) {
  double denominator = static_cast<double>(used_bytes) + static_cast<double>(avail_bytes);
  // The denominator is 0 only when both inputs are 0; the result is then kNoValue.
  if (denominator <= 0) return kNoValue;
  // For example, used 90 and avail 10 give 90.0.
  return static_cast<double>(used_bytes) * 100.0 / denominator;
}

DiskCollector::DiskCollector(Roots roots, std::shared_ptr<HostApi> host, std::chrono::milliseconds space_deadline)
    : roots_(std::move(roots)), block_(roots_), space_(std::move(host), space_deadline) {}

double DiskCollector::disk_temp(const std::string& name, const std::string& path, bool slow, double now_s) {
  if (path.empty()) return kNoValue;
  if (!slow) return read_temp_c(roots_, path);
  auto it = slow_temps_.find(name);
  // A cached reading is reused while it is younger than kSlowTempInterval_s. A now_s earlier than
  // the stored time forces a fresh read.
  if (it != slow_temps_.end() && now_s - it->second.read_at_s < kSlowTempInterval_s &&
      now_s >= it->second.read_at_s)
    return it->second.temp;
  // operator[] creates the entry on a disk's first slow read.
  SlowTemp& t = slow_temps_[name];
  t.read_at_s = now_s;
  t.temp = read_temp_c(roots_, path);
  return t.temp;
}

std::vector<DiskStat> DiskCollector::collect(double now_s) {
  std::vector<DiskStat> disks;
  std::unordered_map<std::string, size_t> position;  // disk name -> index in `disks`
  std::vector<DiskCounters> counters =
      parse_diskstats(read_small_text(roots_.path("/proc/diskstats"), kMaxProcTextBytes));

  for (const BlockDisk& b : block_.disks()) {
    DiskStat d;
    d.name = b.name;
    d.model = b.model;
    d.kind = b.kind;
    d.size = b.size;
    d.temp = disk_temp(b.name, b.temp_path, b.temp_is_slow, now_s);
    // Names must match exactly, so partition lines such as sda1 never fill in the counters of sda.
    for (const DiskCounters& c : counters) {
      if (c.name != b.name) continue;
      d.counters_valid = true;
      d.read_bytes = c.read_bytes;
      d.written_bytes = c.written_bytes;
      d.reads = c.reads;
      d.writes = c.writes;
      d.busy_s = c.busy_s;
      break;
    }
    // position is used twice: to attach volumes to their disk, and to drop cached temperatures of
    // disks no longer listed.
    position[d.name] = disks.size();
    disks.push_back(std::move(d));
  }
  // Forget the drivetemp readings of disks that went away.
  for (auto it = slow_temps_.begin(); it != slow_temps_.end();)
    it = position.count(it->first) ? std::next(it) : slow_temps_.erase(it);

  std::vector<MountEntry> mounts = disk_mounts(
      parse_mountinfo(read_small_text(roots_.path("/proc/self/mountinfo"), kMaxMountinfoBytes)), ReadOnlyMounts::kKeep);
  std::vector<std::string> points;
  for (const MountEntry& m : mounts) points.push_back(m.mount_point);
  // spaces is read by the same index as mounts and points.
  std::vector<FsSpace> spaces = space_.query(points);
  // This is saved before the ok check below, so mounts whose space did not come back still appear
  // here.
  mount_points_ = points;

  std::vector<DiskStat> volume_only;
  for (size_t i = 0; i < mounts.size(); ++i) {
    if (!spaces[i].ok) continue;
    const MountEntry& m = mounts[i];
    VolumeStat v;
    v.mount = m.mount_point;
    v.dev = m.source;
    v.type = m.fs_type;
    v.size = spaces[i].total_bytes;
    // Free space is clamped to the total, so a free count above the total gives 0 used instead of
    // wrapping around: total 100 and free 120 give 0.
    v.used = spaces[i].total_bytes - std::min(spaces[i].free_bytes, spaces[i].total_bytes);
    v.avail = spaces[i].avail_bytes;
    v.used_pct = df_used_pct(v.used, v.avail);
    BlockOwner owner = block_.owner(m);
    auto it = position.find(owner.disk);
    // Attach the volume only when its owner is one of the disks listed above.
    if (!owner.disk.empty() && it != position.end()) {
      disks[it->second].volumes.push_back(std::move(v));
      continue;
    }
    DiskStat d;
    d.name = v.mount;
    d.model = "Volum " + v.mount;
    d.kind = owner.removable ? "USB" : "Disc";
    d.size = v.size;
    d.volumes.push_back(std::move(v));
    volume_only.push_back(std::move(d));
  }
  // Sort each disk's volumes by mount point. Volume-only entries sort by name, which is their
  // mount point.
  for (DiskStat& d : disks) std::sort(d.volumes.begin(), d.volumes.end(), by_mount);
  std::sort(volume_only.begin(), volume_only.end(),
            [](const DiskStat& a, const DiskStat& b) { return a.name < b.name; });
  for (DiskStat& d : volume_only) disks.push_back(std::move(d));
  return disks;
}

}  // namespace orvel::agent
