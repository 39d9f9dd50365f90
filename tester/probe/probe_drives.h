// The drives on which the disk test may write.
//
// On this platform a "drive" is a writable, block-backed mounted file system,
// named by its mount point. Pseudo and memory file systems (proc, tmpfs,
// overlay, squashfs ...) and read-only mounts are never offered: testing them
// would test RAM or fail. A device mounted twice (bind mounts, btrfs
// subvolumes) is offered once, at its first mount.
//
// The parsing and selection steps are pure functions over texts; probe_drives
// reads the files and asks the write probe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/mountinfo.h"
#include "tester/plan/machine.h"

namespace orvel::tester {

// Decodes the \xHH escapes udev uses in /dev/disk/by-label names.
std::string decode_udev_label(std::string_view name);

// "Disc <drive>", then " (<volume label>)" when there is one, then " (USB)"
// for a removable device.
std::string disk_label(const std::string& drive, const std::string& volume_label, bool removable);

// The folder the disk test uses on the system file system: $TMPDIR when it
// lies on one of `disks` (never a tmpfs temp folder), else /var/tmp.
std::string system_test_folder(const std::string& tmpdir, const std::vector<MountEntry>& disks);

struct DriveProbeSources {
  std::string mountinfo_path = "/proc/self/mountinfo";
  std::string sys_root = "/sys";
  std::string by_label_dir = "/dev/disk/by-label";
  std::string tmpdir;  // $TMPDIR, empty when unset
  // Whether the disk test can create a file in the folder.
  std::function<bool(const std::string&)> writable;
};

// The usable drives in mountinfo order. The system file system ("/") gets
// system_test_folder without a write probe; every other mount is offered only
// when `writable` accepts its mount point.
std::vector<DiskInfo> probe_drives(const DriveProbeSources& sources);

// probe_drives with this machine's files, $TMPDIR and the real write probe.
std::vector<DiskInfo> probe_machine_drives();

}  // namespace orvel::tester
