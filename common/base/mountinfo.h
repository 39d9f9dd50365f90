// The mount table of /proc/<pid>/mountinfo, and which of its mounts are file
// systems on a block device. Shared by the tester (the drives its disk test
// may use) and the agent (the volumes it reports).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// The most of a mount table read: thousands of mounts fit.
inline constexpr size_t kMaxMountinfoBytes = 4 << 20;

// One line of /proc/<pid>/mountinfo, with the octal escapes decoded.
struct MountEntry {
  std::string dev;          // "major:minor"
  std::string root;         // the folder of the file system seen at the mount point
  std::string mount_point;
  std::string fs_type;
  std::string source;       // the mount source, such as /dev/sda1
  std::string super_options;  // comma-separated, as written ("rw,memory")
  bool read_only = false;   // per-mount or super-block "ro"
};

// Lines that do not have the mountinfo shape are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Decodes the \ooo escapes (space, tab, newline, backslash) of mountinfo.
std::string unescape_mount_field(std::string_view field);

// True for the file systems that live on a block device and hold user files.
// Network, FUSE, memory and read-only image file systems (squashfs, iso9660,
// erofs ...) are not among them.
bool is_disk_fs_type(std::string_view fs_type);

enum class ReadOnlyMounts { kSkip, kKeep };

// The mounts of a disk file system whose source is a /dev node, in file
// order, one per device: a bind mount or a second btrfs subvolume of a device
// already listed is left out.
std::vector<MountEntry> disk_mounts(const std::vector<MountEntry>& entries,
                                    ReadOnlyMounts read_only = ReadOnlyMounts::kSkip);

}  // namespace orvel
