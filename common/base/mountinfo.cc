/*
 * Parses mountinfo text into MountEntry records and picks out the block-device file systems.
 * parse_mountinfo finds the "-" that ends the optional fields, decodes the path fields with
 * unescape_mount_field and takes read-only from either option list. disk_mounts then filters those
 * entries by disk type and /dev source, and keeps only the first entry for each device.
 */
#include "common/base/mountinfo.h"

#include <set>

#include "common/base/text.h"

namespace orvel {
namespace {

// Matches whole comma-separated items only, so "ro" is found in "rw,ro" but not in "robust"; an
// empty list yields one empty item.
bool has_option(std::string_view options, std::string_view name) {
  size_t i = 0;
  while (i <= options.size()) {
    size_t comma = options.find(',', i);
    if (comma == std::string_view::npos) comma = options.size();
    if (options.substr(i, comma - i) == name) return true;
    i = comma + 1;
  }
  return false;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      // Three octal digits make one byte: "\040" gives (0<<6)|(4<<3)|0 = 32, a space. A backslash
      // not followed by three octal digits is copied as it is.
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> entries;
  for (const std::string& line : split_lines(text)) {
    std::vector<std::string_view> f = split_words(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // The search starts at word 6 because the six fixed fields come first, so any line of fewer
    // than eight words is skipped and f[2] to f[5] exist below.
    if (dash + 1 >= f.size()) continue;  // no "-" separator or no type after it
    MountEntry m;
    m.dev = std::string(f[2]);
    m.root = unescape_mount_field(f[3]);
    m.mount_point = unescape_mount_field(f[4]);
    m.fs_type = std::string(f[dash + 1]);
    m.source = dash + 2 < f.size() ? unescape_mount_field(f[dash + 2]) : std::string();
    m.super_options = dash + 3 < f.size() ? std::string(f[dash + 3]) : std::string();
    m.read_only = has_option(f[5], "ro") || has_option(m.super_options, "ro");
    entries.push_back(std::move(m));
  }
  return entries;
}

bool is_disk_fs_type(std::string_view t) {
  static const char* const kTypes[] = {"ext2", "ext3",  "ext4",    "xfs",     "btrfs", "f2fs",
                                       "vfat", "msdos", "exfat",   "ntfs",    "ntfs3", "fuseblk",
                                       "jfs",  "reiserfs", "hfsplus", "nilfs2", "bcachefs"};
  for (const char* k : kTypes) {
    if (t == k) return true;
  }
  return false;
}

std::vector<MountEntry> disk_mounts(const std::vector<MountEntry>& entries, ReadOnlyMounts read_only) {
  std::vector<MountEntry> out;
  std::set<std::string> seen_devs, seen_sources;
  for (const MountEntry& m : entries) {
    if ((m.read_only && read_only == ReadOnlyMounts::kSkip) || !is_disk_fs_type(m.fs_type)) continue;
    if (m.source.compare(0, 5, "/dev/") != 0) continue;
    // A mount is dropped if either its major:minor or its source name was already taken, so a bind
    // mount of a device already listed is left out.
    if (seen_devs.count(m.dev) || seen_sources.count(m.source)) continue;
    seen_devs.insert(m.dev);
    seen_sources.insert(m.source);
    out.push_back(m);
  }
  return out;
}

}  // namespace orvel
