#include "common/base/mountinfo.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace orvel {
namespace {

// A desktop's mount table with the odd cases: escapes, bind mounts, btrfs
// subvolumes, both kinds of read-only, file systems that are not on a disk,
// a line of junk.
std::string desktop_mountinfo() {
  return read_test_file(std::string(ORVEL_SOURCE_DIR) + "/tests/fixtures/mountinfo/desktop.txt");
}

std::vector<std::string> mount_points(const std::vector<MountEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& m : entries) out.push_back(m.mount_point);
  return out;
}

TEST(Mountinfo, ParsesFieldsEscapesAndReadOnlyFlags) {
  std::vector<MountEntry> all = parse_mountinfo(desktop_mountinfo());
  ASSERT_EQ(all.size(), 17u);  // the line of junk is skipped
  const MountEntry& usb = all[14];
  EXPECT_EQ(usb.dev, "8:17");
  EXPECT_EQ(usb.mount_point, "/media/u/My Disk");
  EXPECT_EQ(usb.fs_type, "vfat");
  EXPECT_EQ(usb.source, "/dev/sdb1");
  EXPECT_FALSE(usb.read_only);
  EXPECT_EQ(usb.root, "/");
  EXPECT_EQ(usb.super_options, "rw,uid=1000");
  EXPECT_EQ(all[16].mount_point, "/mnt/no\\pe");
  EXPECT_EQ(all[7].root, "/srv");  // a bind mount of a folder
  EXPECT_EQ(all[12].root, "/@data");
  EXPECT_EQ(all[9].super_options, "rw,lowerdir=/a,upperdir=/b");
  EXPECT_TRUE(all[10].read_only);  // per-mount "ro"
  EXPECT_TRUE(all[11].read_only);  // super-block "ro"
  EXPECT_FALSE(all[3].read_only);  // "errors=remount-ro" is not "ro"
}

// Lines of other shapes: the optional fields before "-" vary in number, and
// the fields after the type may be missing.
TEST(Mountinfo, LineShapes) {
  struct Case {
    const char* what;
    const char* line;
    bool parsed;
    const char* fs_type;
    const char* source;
    const char* super_options;
  } cases[] = {
      {"no optional field", "28 1 8:1 / / rw - ext4 /dev/sda1 rw", true, "ext4", "/dev/sda1", "rw"},
      {"two optional fields", "28 1 8:1 / / rw shared:1 master:2 - xfs /dev/sda1 rw", true, "xfs", "/dev/sda1", "rw"},
      {"no super options", "28 1 8:1 / / rw - ext4 /dev/sda1", true, "ext4", "/dev/sda1", ""},
      {"only the type", "28 1 0:5 / /x rw - tmpfs", true, "tmpfs", "", ""},
      {"no type after the separator", "28 1 8:1 / / rw shared:1 -", false, "", "", ""},
      {"no separator", "28 1 8:1 / / rw shared:1 ext4 /dev/sda1 rw", false, "", "", ""},
      {"a separator among the first six fields", "28 1 - / / rw", false, "", "", ""},
      {"empty", "", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<MountEntry> got = parse_mountinfo(c.line);
    ASSERT_EQ(got.size(), c.parsed ? 1u : 0u);
    if (!c.parsed) continue;
    EXPECT_EQ(got[0].fs_type, c.fs_type);
    EXPECT_EQ(got[0].source, c.source);
    EXPECT_EQ(got[0].super_options, c.super_options);
  }
}

TEST(Mountinfo, UnescapesOctalEscapes) {
  EXPECT_EQ(unescape_mount_field("a\\040b\\011c\\134d\\0"), "a b\tc\\d\\0");
  EXPECT_EQ(unescape_mount_field("\\012"), "\n");
  EXPECT_EQ(unescape_mount_field("\\04"), "\\04");    // cut short: kept as written
  EXPECT_EQ(unescape_mount_field("\\089"), "\\089");  // not octal
}

TEST(Mountinfo, DiskFileSystemTypes) {
  for (const char* t : {"ext4", "xfs", "btrfs", "vfat", "ntfs3", "fuseblk", "bcachefs"}) {
    EXPECT_TRUE(is_disk_fs_type(t)) << t;
  }
  for (const char* t : {"tmpfs", "nfs4", "squashfs", "iso9660", "erofs", "overlay", "fuse.sshfs", "", "EXT4"}) {
    EXPECT_FALSE(is_disk_fs_type(t)) << t;
  }
}

TEST(Mountinfo, DiskMountsKeepOneWritableMountPerDevice) {
  std::vector<MountEntry> disks = disk_mounts(parse_mountinfo(desktop_mountinfo()));
  // Dropped: proc, sysfs, devtmpfs, tmpfs, squashfs, overlay, nfs, both
  // read-only mounts, the bind mount of /home and the second btrfs subvolume.
  EXPECT_EQ(mount_points(disks),
            (std::vector<std::string>{"/", "/boot/efi", "/home", "/data", "/media/u/My Disk", "/mnt/no\\pe"}));
}

// The agent lists read-only volumes too; one mount per device still.
TEST(Mountinfo, DiskMountsCanKeepReadOnlyMounts) {
  std::vector<MountEntry> disks = disk_mounts(parse_mountinfo(desktop_mountinfo()), ReadOnlyMounts::kKeep);
  EXPECT_EQ(mount_points(disks), (std::vector<std::string>{"/", "/boot/efi", "/home", "/mnt/backup", "/mnt/old",
                                                           "/data", "/media/u/My Disk", "/mnt/no\\pe"}));
}

}  // namespace
}  // namespace orvel
