// The whole disks of /sys/block and which disk holds a mounted device.
//
// A disk is a /sys/block entry with a `device` link (so not loop, zram, ram,
// dm-* or md*), not hidden (the per-path nodes of multipath NVMe) and with a
// size above 0 (an empty card reader). Partitions belong to their parent
// disk; device-mapper and md devices to their first slave, followed down to
// a disk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/metrics/roots.h"
#include "common/base/mountinfo.h"

namespace orvel::agent {

struct BlockDisk {
  std::string name;         // kernel name: "nvme0n1", "sda", "mmcblk0", "vda"
  std::string model;        // "" when the device names none (virtio)
  std::string kind;         // "SSD NVMe", "USB", "card", "HDD", "SSD" or "Disc"
  uint64_t size = 0;        // bytes
  bool removable = false;   // the removable flag, or attached through USB
  std::string temp_path;    // live path of the drive's hwmon temp1_input; "" when none
  bool temp_is_slow = false;  // drivetemp: a read issues a SMART command to the drive
};

// vendor + " " + product, unless the vendor is empty or the product already
// begins with it; both trimmed first.
std::string join_disk_model(std::string_view vendor, std::string_view product);

// A /sys/block entry that can be a disk (a `device` link, not hidden) and
// its resolved folder; neither changes while the entry exists.
struct BlockEntry {
  std::string name;
  std::string dir;  // "/sys/devices/.../block/sda"
};

// The entries of `listing` (names under /sys/block, in order) that can be disks.
std::vector<BlockEntry> block_disk_entries(const Roots& roots, const std::vector<std::string>& listing);

// Bytes; 0 when the size file is missing or says 0.
uint64_t block_size_bytes(const Roots& roots, const BlockEntry& entry);

BlockDisk describe_block_disk(const Roots& roots, const BlockEntry& entry, uint64_t size_bytes);

// The disks in name order.
std::vector<BlockDisk> list_block_disks(const Roots& roots);

struct BlockOwner {
  std::string disk;         // kernel name of the whole disk; "" when unknown
  bool removable = false;
};

// The disk that holds a mount's device: by major:minor through
// /sys/dev/block, or (btrfs and other file systems that report an anonymous
// device number) by the mount source's name, /dev/mapper/<name> through the
// device-mapper names.
BlockOwner owning_disk(const Roots& roots, const MountEntry& mount);

// list_block_disks and owning_disk for a pass every second. Describing the
// disks and finding a mount's disk read dozens of sysfs files and links, and
// their answers change only when a block device comes or goes, which
// changes the /sys/block listing; so they are kept while the listing stays
// the same, and only each disk's size is read every pass (a card put into a
// reader, a grown virtual disk). One thread uses a cache.
class BlockDiskCache {
 public:
  explicit BlockDiskCache(Roots roots);

  // The disks in name order, as list_block_disks gives them.
  const std::vector<BlockDisk>& disks();

  // owning_disk, kept by the mount's device number and source until the
  // listing changes; call disks() first in each pass.
  BlockOwner owner(const MountEntry& mount);

 private:
  struct Entry {
    BlockEntry entry;
    std::optional<BlockDisk> disk;  // described at the first pass that saw a size
  };

  Roots roots_;
  bool read_once_ = false;
  std::vector<std::string> listing_;
  std::vector<Entry> entries_;
  std::vector<BlockDisk> disks_;
  std::map<std::string, BlockOwner> owners_;  // by dev + "\n" + source
};

}  // namespace orvel::agent
