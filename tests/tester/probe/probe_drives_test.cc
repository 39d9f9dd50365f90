/*
 * Tests how drives are found from a mountinfo text and a sysfs tree. The cases cover parsing lines
 * into MountEntry values, keeping one writable disk mount per device, decoding udev labels and
 * octal escapes in mount fields, picking the system test folder, and a full probe_drives pass
 * through DriveProbeSources with an injected writability check. The mount table comes from a
 * fixture file, and the full pass builds a temporary sys and by-label tree. A last test covers
 * folder_accepts_new_file.
 */
#include "tester/probe/probe_drives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "common/base/text.h"
#include "platform/write_probe.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace fs = std::filesystem;

namespace {

std::string fixture(const char* name) {
  // The fixture is read from the source tree at run time, so the build must define
  // ORVEL_SOURCE_DIR.
  return read_test_file(std::string(ORVEL_SOURCE_DIR) + "/tests/fixtures/mountinfo/" + name);
}

std::vector<std::string> mount_points(const std::vector<MountEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& m : entries) out.push_back(m.mount_point);
  return out;
}

}  // namespace

TEST(ProbeDrives, ParsesFieldsEscapesAndReadOnlyFlags) {
  std::vector<MountEntry> all = parse_mountinfo(fixture("desktop.txt"));
  ASSERT_EQ(all.size(), 17u);  // the line of junk is skipped
  // Fields are read through their escapes: the mount point of entry 14 holds a space that the
  // mountinfo text writes escaped.
  const MountEntry& usb = all[14];
  EXPECT_EQ(usb.dev, "8:17");
  EXPECT_EQ(usb.mount_point, "/media/u/My Disk");
  EXPECT_EQ(usb.fs_type, "vfat");
  EXPECT_EQ(usb.source, "/dev/sdb1");
  EXPECT_FALSE(usb.read_only);
  EXPECT_EQ(usb.root, "/");
  EXPECT_EQ(usb.super_options, "rw,uid=1000");
  // A backslash that is not a three-digit octal escape stays as it is.
  EXPECT_EQ(all[16].mount_point, "/mnt/no\\pe");
  EXPECT_EQ(all[7].root, "/srv");  // a bind mount of a folder
  EXPECT_EQ(all[12].root, "/@data");
  EXPECT_EQ(all[9].super_options, "rw,lowerdir=/a,upperdir=/b");
  EXPECT_TRUE(all[10].read_only);   // per-mount "ro"
  EXPECT_TRUE(all[11].read_only);   // super-block "ro"
  EXPECT_FALSE(all[3].read_only);   // "errors=remount-ro" is not "ro"
}

TEST(ProbeDrives, KeepsOneWritableDiskMountPerDevice) {
  std::vector<MountEntry> disks = disk_mounts(parse_mountinfo(fixture("desktop.txt")));
  // Dropped: proc, sysfs, devtmpfs, tmpfs, squashfs, overlay, nfs, both
  // read-only mounts, the bind mount of /home and the second btrfs subvolume.
  EXPECT_EQ(mount_points(disks), (std::vector<std::string>{"/", "/boot/efi", "/home", "/data",
                                                           "/media/u/My Disk", "/mnt/no\\pe"}));
}

TEST(ProbeDrives, DecodesLabelsAndBuildsDisplayNames) {
  // \xHH sequences become their byte, and an incomplete "\x2" is left unchanged.
  EXPECT_EQ(decode_udev_label("My\\x20Disk"), "My Disk");
  EXPECT_EQ(decode_udev_label("A\\x2fB\\x5c"), "A/B\\");
  EXPECT_EQ(decode_udev_label("odd\\x2"), "odd\\x2");
  // Only three-digit octal escapes are decoded (\040, \011 and \134); a lone "\0" is kept.
  EXPECT_EQ(unescape_mount_field("a\\040b\\011c\\134d\\0"), "a b\tc\\d\\0");
  // A label is "Disc " plus the mount point, then the filesystem label in parentheses if there is
  // one, then " (USB)" for removable drives.
  EXPECT_EQ(disk_label("/home", "", false), "Disc /home");
  EXPECT_EQ(disk_label("/media/u/BACKUP", "BACKUP", true), "Disc /media/u/BACKUP (BACKUP) (USB)");
}

// TMPDIR is used only when it is absolute and lies on a writable block-device mount that is not
// tmpfs; otherwise the folder is /var/tmp. A trailing slash is dropped. The mount is matched by
// whole path components, so "/homework" belongs to "/".
TEST(ProbeDrives, SystemTestFolderIsTmpdirOnlyOnADisk) {
  std::vector<MountEntry> all = parse_mountinfo(fixture("desktop.txt"));
  struct Case {
    const char* tmpdir;
    const char* folder;
  } cases[] = {
      {"", "/var/tmp"},
      {"/tmp", "/var/tmp"},             // tmpfs would test RAM
      {"/tmp/sub/", "/var/tmp"},
      {"/home/u/tmp/", "/home/u/tmp"},  // ext4
      {"/homework", "/homework"},       // "/home" is not its mount: "/" is
      {"/mnt/backup/t", "/var/tmp"},    // read-only
      {"/mnt/nfs/t", "/var/tmp"},       // not a block device
      {"relative", "/var/tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(system_test_folder(c.tmpdir, all), c.folder) << c.tmpdir;
}

// A small sysfs and by-label tree: sdb is a USB stick, the NVMe disk is
// fixed, sdf sits on a disk whose "removable" flag is set.
TEST(ProbeDrives, ProbesRemovableFlagsLabelsAndWritability) {
  TempDir dir;
  fs::path sys = fs::path(dir.path()) / "sys";
  fs::path devices = sys / "devices";
  fs::path usb_disk = devices / "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
  fs::path nvme_disk = devices / "pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1";
  fs::path sata_disk = devices / "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdf";
  for (const fs::path& p : {usb_disk / "sdb1", nvme_disk / "nvme0n1p1", nvme_disk / "nvme0n1p2",
                            nvme_disk / "nvme0n1p3", sata_disk / "sdf1", devices / "virtual/block/sde1"}) {
    fs::create_directories(p);
  }
  write_file((nvme_disk / "removable").string(), "0\n");
  write_file((nvme_disk / "nvme0n1p2" / "size").string(), "537108480\n");  // 512-byte sectors: 275 GB
  write_file((usb_disk / "sdb1" / "size").string(), "15240192\n");         // 7.8 GB
  write_file((usb_disk / "removable").string(), "0\n");  // the path says USB
  write_file((sata_disk / "removable").string(), "1\n");
  fs::create_directories(sys / "dev/block");
  fs::create_directories(sys / "class/block");
  // Each sys/dev/block/<major:minor> entry links to a device folder, the way the probe looks up a
  // mount's device number.
  auto link = [&](const char* dev, const fs::path& to) { fs::create_directory_symlink(to, sys / "dev/block" / dev); };
  link("8:17", usb_disk / "sdb1");
  link("259:1", nvme_disk / "nvme0n1p1");
  link("259:2", nvme_disk / "nvme0n1p2");
  link("259:3", nvme_disk / "nvme0n1p3");
  link("8:65", sata_disk / "sdf1");
  // btrfs mounts carry an anonymous device number: found through the source.
  fs::create_directory_symlink(devices / "virtual/block/sde1", sys / "class/block/sde1");
  fs::path by_label = fs::path(dir.path()) / "by-label";
  fs::create_directories(by_label);
  // The link names keep their udev escapes, which the probe decodes into the labels in want.
  fs::create_symlink("../../sdb1", by_label / "My\\x20Disk");
  fs::create_symlink("../../nvme0n1p1", by_label / "EFI");
  fs::create_symlink("../../nvme0n1p3", by_label / "home");
  fs::create_symlink("../../sde1", by_label / "pool");
  write_file(dir.file("mountinfo"), fixture("desktop.txt"));

  // writable_points answers the injected write probe, and asked records each path it is given.
  // /boot/efi is not in the set, so it is refused.
  std::set<std::string> writable_points = {"/home", "/data", "/media/u/My Disk", "/mnt/no\\pe"};
  std::vector<std::string> asked;
  DriveProbeSources src;
  src.mountinfo_path = dir.file("mountinfo");
  src.sys_root = sys.string();
  src.by_label_dir = by_label.string();
  src.tmpdir = "";
  src.writable = [&](const std::string& p) {
    asked.push_back(p);
    return writable_points.count(p) > 0;
  };
  std::vector<DiskInfo> drives = probe_drives(src);

  // "/" is never write-probed; /boot/efi is refused by the probe.
  EXPECT_EQ(asked, (std::vector<std::string>{"/boot/efi", "/home", "/data", "/media/u/My Disk", "/mnt/no\\pe"}));
  // A size is the size file's sector count times 512, and 0 when the file is missing. sdf1 is USB
  // because its disk's removable flag is 1, while sdb1 is USB by its path. /data takes the label
  // "pool" through its btrfs source sde1.
  ASSERT_EQ(drives.size(), 5u);
  struct Want {
    const char* drive;
    const char* folder;
    const char* label;
    const char* device;
    uint64_t size_bytes;  // 0: no size file
  } want[] = {
      {"/", "/var/tmp", "Disc /", "nvme0n1p2", 537108480ull * 512},
      {"/home", "/home", "Disc /home (home)", "nvme0n1p3", 0},
      {"/data", "/data", "Disc /data (pool)", "sde1", 0},
      {"/media/u/My Disk", "/media/u/My Disk", "Disc /media/u/My Disk (My Disk) (USB)", "sdb1", 15240192ull * 512},
      {"/mnt/no\\pe", "/mnt/no\\pe", "Disc /mnt/no\\pe (USB)", "sdf1", 0},
  };
  for (size_t i = 0; i < drives.size(); ++i) {
    EXPECT_EQ(drives[i].drive, want[i].drive);
    EXPECT_EQ(drives[i].folder, want[i].folder);
    EXPECT_EQ(drives[i].label, want[i].label);
    EXPECT_EQ(drives[i].device, want[i].device);
    EXPECT_EQ(drives[i].size_bytes, want[i].size_bytes);
  }
}

TEST(ProbeDrives, MissingSourcesGiveNoDrives) {
  DriveProbeSources src;
  src.mountinfo_path = "/nonexistent/mountinfo";
  src.writable = [](const std::string&) { return true; };
  // An unreadable mountinfo gives no drives, even though the write probe would accept every path.
  EXPECT_TRUE(probe_drives(src).empty());
}

TEST(WriteProbe, LeavesNothingBehind) {
  TempDir dir;
  // The probe creates and removes a file, so the folder must be empty afterwards.
  EXPECT_TRUE(folder_accepts_new_file(dir.path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_FALSE(folder_accepts_new_file(dir.file("missing")));
  write_file(dir.file("plain"), "x");
  EXPECT_FALSE(folder_accepts_new_file(dir.file("plain")));  // not a folder
  EXPECT_FALSE(folder_accepts_new_file(""));
  // Root ignores permission bits, so the locked-folder case runs only for other users.
  if (geteuid() != 0) {
    fs::create_directory(dir.file("locked"));
    fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(folder_accepts_new_file(dir.file("locked")));
    // Write access is restored so that TempDir can remove the folder.
    fs::permissions(dir.file("locked"), fs::perms::owner_all);
  }
}

}  // namespace orvel::tester
