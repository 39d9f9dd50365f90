// The whole disks of /sys/block and which disk holds a mounted device.
//
// A disk is a /sys/block entry with a `device` link (so not loop, zram, ram,
// dm-* or md*), not hidden (the per-path nodes of multipath NVMe) and with a
// size above 0 (an empty card reader). Partitions belong to their parent
// disk; device-mapper and md devices to their first slave, followed down to
// a disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/metrics/roots.h"
#include "common/mountinfo.h"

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

}  // namespace orvel::agent
