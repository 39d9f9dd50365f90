/*
 * Tests DiskCollector on a hand-built block tree laid out like sysfs: /sys/block links into
 * /sys/devices, per-disk device links, /sys/dev/block major:minor links, /proc/diskstats and
 * /proc/self/mountinfo. The cases check which block devices are listed; each disk's model, kind,
 * size, temperature and counters; how mounts are tied to their disk and which are asked for space;
 * and what the collector keeps between passes. Later tests run the collector on the live system
 * and on the captured vm tree, with host facts loaded from host.tsv.
 */
#include "agent/metrics/disks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "agent/metrics/block_devices.h"
#include "common/base/mountinfo.h"
#include "platform/small_file.h"
#include "tests/agent/fixture_tree.h"

namespace orvel::agent {
namespace {

// Device folder prefixes; both the files and the relative link targets resolve into these same
// folders, so links and files meet.
const std::string kNvme = "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme";
const std::string kSata = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
const std::string kUsb = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
const std::string kMmc = "/sys/devices/pci0000:00/0000:00:14.5/mmc_host/mmc0/mmc0:aaaa";
const std::string kVirtio = "/sys/devices/pci0000:00/0000:00:02.0/virtio1";

// A desktop's block tree: NVMe with two partitions, a SATA disk (btrfs on
// sda1, LVM on sda2), a USB stick, an SD card, a virtio disk holding the
// root file system without a partition table, and what must not be listed.
std::vector<FixtureEntry> block_tree() {
  // Links in /sys/block are relative to /sys/block and those in /sys/dev/block to that folder, so
  // "../devices/..." and "../../devices/..." both land in the folders built from the prefixes. The
  // mountinfo device numbers 259:1, 259:2, 8:17 and 254:16 find their block folder through
  // /sys/dev/block. The btrfs mounts have non-block device numbers and name /dev/sda1, which
  // /sys/class/block/sda1 resolves. /vault names /dev/mapper/vg-home, matching dm-0's dm/name,
  // whose slaves link leads to sda2. loop1 has a /sys/dev/block link but no /sys/block entry.
  return {
      link("/sys/block/nvme0n1", "../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1"),
      file(kNvme + "/nvme0/nvme0n1/size", "1953525168\n"),
      link(kNvme + "/nvme0/nvme0n1/device", "../../nvme0"),
      file(kNvme + "/nvme0/nvme0n1/queue/rotational", "0\n"),
      file(kNvme + "/nvme0/nvme0n1/nvme0n1p1/partition", "1\n"),
      file(kNvme + "/nvme0/nvme0n1/nvme0n1p2/partition", "2\n"),
      file(kNvme + "/nvme0/model", "Samsung SSD 980 PRO 1TB                 \n"),
      file(kNvme + "/nvme0/hwmon2/temp1_input", "45850\n"),
      link("/sys/dev/block/259:1", "../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p1"),
      link("/sys/dev/block/259:2", "../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p2"),
      // A multipath NVMe path node: hidden.
      link("/sys/block/nvme1c1n1", "../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme1/nvme1c1n1"),
      file(kNvme + "/nvme1/nvme1c1n1/size", "100\n"),
      file(kNvme + "/nvme1/nvme1c1n1/hidden", "1\n"),
      link(kNvme + "/nvme1/nvme1c1n1/device", "../../nvme1"),

      link("/sys/block/sda", "../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda"),
      file(kSata + "/block/sda/size", "3907029168\n"),
      link(kSata + "/block/sda/device", "../../../0:0:0:0"),
      file(kSata + "/block/sda/queue/rotational", "1\n"),
      file(kSata + "/block/sda/sda1/partition", "1\n"),
      file(kSata + "/block/sda/sda2/partition", "2\n"),
      file(kSata + "/vendor", "ATA     \n"),
      file(kSata + "/model", "ST2000DM008-2FR1\n"),
      file(kSata + "/hwmon/hwmon3/temp1_input", "36000\n"),
      link("/sys/class/block/sda1",
           "../../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1"),

      link("/sys/block/dm-0", "../devices/virtual/block/dm-0"),
      file("/sys/devices/virtual/block/dm-0/size", "1000\n"),
      file("/sys/devices/virtual/block/dm-0/dm/name", "vg-home\n"),
      link("/sys/devices/virtual/block/dm-0/slaves/sda2",
           "../../../../pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2"),

      link("/sys/block/sdb", "../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb"),
      file(kUsb + "/block/sdb/size", "60063744\n"),
      link(kUsb + "/block/sdb/device", "../../../6:0:0:0"),
      file(kUsb + "/block/sdb/queue/rotational", "1\n"),
      file(kUsb + "/block/sdb/removable", "1\n"),
      file(kUsb + "/block/sdb/sdb1/partition", "1\n"),
      file(kUsb + "/vendor", "SanDisk \n"),
      file(kUsb + "/model", "Cruzer Blade    \n"),
      link("/sys/dev/block/8:17",
           "../../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1"),

      link("/sys/block/mmcblk0", "../devices/pci0000:00/0000:00:14.5/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0"),
      file(kMmc + "/block/mmcblk0/size", "124735488\n"),
      link(kMmc + "/block/mmcblk0/device", "../../../mmc0:aaaa"),
      file(kMmc + "/name", "SD64G\n"),

      link("/sys/block/vda", "../devices/pci0000:00/0000:00:02.0/virtio1/block/vda"),
      file(kVirtio + "/block/vda/size", "536870912\n"),
      link(kVirtio + "/block/vda/device", "../../../virtio1"),
      file(kVirtio + "/block/vda/queue/rotational", "1\n"),
      file(kVirtio + "/vendor", "0x1af4\n"),
      link("/sys/dev/block/254:16", "../../devices/pci0000:00/0000:00:02.0/virtio1/block/vda"),

      link("/sys/block/loop0", "../devices/virtual/block/loop0"),
      file("/sys/devices/virtual/block/loop0/size", "2048\n"),
      link("/sys/dev/block/7:1", "../../devices/virtual/block/loop1"),
      file("/sys/devices/virtual/block/loop1/size", "2048\n"),

      file("/proc/diskstats",
           // 20 fields as kernels since 5.5 print them, and a short old line.
           " 259       0 nvme0n1 1000 5 80000 100 2000 7 160000 200 0 1500 300 0 0 0 0 10 5 3 2\n"
           "   8       0 sda 10 0 20 1 30 0 40 2 0 2500 3 0 0 0 0\n"
           "   8      16 sdb 1 2 3\n"
           " 254      16 vda 32633 7075 2795898 23650 7385 7244 1978824 7161 0 9984 31160 2075 0 422984 316 1023 "
           "30\n"),
      file("/proc/self/mountinfo",
           "28 1 254:16 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
           "30 28 259:1 / /boot/efi rw,relatime - vfat /dev/nvme0n1p1 rw\n"
           "31 28 259:2 / /home rw,relatime - ext4 /dev/nvme0n1p2 rw\n"
           "32 28 259:2 /srv /srv/data rw,relatime - ext4 /dev/nvme0n1p2 rw\n"
           "37 28 0:45 /@data /data rw,relatime - btrfs /dev/sda1 rw,subvol=/@data\n"
           "38 28 0:46 /@media /data/media rw,relatime - btrfs /dev/sda1 rw,subvol=/@media\n"
           "39 28 8:17 / /media/u/My\\040Disk rw,nosuid - vfat /dev/sdb1 rw,uid=1000\n"
           "40 28 0:60 / /mnt/nfs rw,relatime - nfs4 server:/export rw\n"
           "41 28 0:61 / /mnt/sshfs rw,relatime - fuse.sshfs u@h:/ rw\n"
           "42 28 7:0 / /snap/core/1 ro,nodev - squashfs /dev/loop0 ro\n"
           "43 28 0:25 / /tmp rw - tmpfs tmpfs rw\n"
           "44 28 0:50 / /var/lib/docker/x/merged rw - overlay overlay rw,lowerdir=/a\n"
           "45 28 254:0 / /vault rw - ext4 /dev/mapper/vg-home rw\n"
           "46 28 7:1 / /mnt/image ro - ext4 /dev/loop1 ro\n"),
  };
}

// An answer with ok set, taking total, free and avail in the same order as FsSpace.
FsSpace space(uint64_t total, uint64_t free, uint64_t avail) { return {true, total, free, avail}; }

// The mount points of a disk's volumes, in the order the collector attached them.
std::vector<std::string> volume_mounts(const DiskStat& d) {
  std::vector<std::string> out;
  for (const VolumeStat& v : d.volumes) out.push_back(v.mount);
  return out;
}

TEST(Disks, ModelJoinsVendorAndProduct) {
  struct Case {
    const char* vendor;
    const char* product;
    const char* model;
  } cases[] = {
      {"", "ACME NV2", "ACME NV2"},
      {"ACME", "ACME HD4000", "ACME HD4000"},
      {"XY", "4000DM", "XY 4000DM"},
      {"  XY  ", " 4000DM\t", "XY 4000DM"},
      {"XY", "", "XY "},
  };
  // The cases trim whitespace from both parts and drop the vendor when the product already starts
  // with it.
  for (const Case& c : cases) EXPECT_EQ(join_disk_model(c.vendor, c.product), c.model) << c.vendor;
}

TEST(Disks, ListsWholeDisksWithModelKindSizeTempAndCounters) {
  FixtureTree tree(block_tree());
  auto host = std::make_shared<FakeHostApi>();
  DiskCollector collector(tree.roots(), host);
  // The argument is the pass time in seconds, used to decide when slow temperature sources are
  // read again.
  std::vector<DiskStat> disks = collector.collect(100);

  std::vector<std::string> names;
  for (const DiskStat& d : disks) names.push_back(d.name);
  // No dm-0, loop0 or hidden path; volumes with no space answer are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"mmcblk0", "nvme0n1", "sda", "sdb", "vda"}));

  const DiskStat& mmc = disks[0];
  EXPECT_EQ(mmc.model, "SD64G");
  EXPECT_EQ(mmc.kind, "card");
  // mmcblk0 has no diskstats line, so its counters are invalid and busy time is NaN.
  EXPECT_FALSE(mmc.counters_valid);  // not in diskstats
  EXPECT_TRUE(std::isnan(mmc.busy_s));

  const DiskStat& nvme = disks[1];
  EXPECT_EQ(nvme.model, "Samsung SSD 980 PRO 1TB");
  EXPECT_EQ(nvme.kind, "SSD NVMe");
  // The size file counts 512-byte sectors: 1953525168 × 512 bytes.
  EXPECT_EQ(nvme.size, 1953525168ull * 512);
  // temp1_input is in millidegrees: 45850 gives 45.85 °C.
  EXPECT_DOUBLE_EQ(nvme.temp, 45.85);
  EXPECT_TRUE(nvme.counters_valid);
  EXPECT_EQ(nvme.reads, 1000u);
  // diskstats counts sectors read and written, 80000 and 160000, each times 512 for bytes.
  EXPECT_EQ(nvme.read_bytes, 80000u * 512);
  EXPECT_EQ(nvme.writes, 2000u);
  EXPECT_EQ(nvme.written_bytes, 160000u * 512);
  // Busy time comes from the milliseconds-doing-I/O field, 1500 ms, so 1.5 s.
  EXPECT_DOUBLE_EQ(nvme.busy_s, 1.5);

  const DiskStat& sata = disks[2];
  EXPECT_EQ(sata.model, "ST2000DM008-2FR1");  // "ATA" is the bus, not the maker
  // queue/rotational of 1 gives "HDD".
  EXPECT_EQ(sata.kind, "HDD");
  EXPECT_DOUBLE_EQ(sata.temp, 36.0);

  const DiskStat& usb = disks[3];
  EXPECT_EQ(usb.model, "SanDisk Cruzer Blade");
  EXPECT_EQ(usb.kind, "USB");
  EXPECT_FALSE(usb.counters_valid);  // its diskstats line is too short

  const DiskStat& vda = disks[4];
  EXPECT_EQ(vda.model, "");  // virtio's vendor is a PCI id
  EXPECT_EQ(vda.kind, "HDD");
  EXPECT_TRUE(std::isnan(vda.temp));
  // vda's diskstats line is split across two string pieces in the fixture but is one line, and its
  // first counter is still read.
  EXPECT_EQ(vda.reads, 32633u);
}

TEST(Disks, AttachesVolumesToTheirDiskAndNeverAsksNetworkMounts) {
  FixtureTree tree(block_tree());
  auto host = std::make_shared<FakeHostApi>();
  for (const char* m : {"/", "/boot/efi", "/home", "/data", "/media/u/My Disk", "/vault", "/mnt/image"})
    host->spaces.push_back({m, space(1000, 400, 300)});
  // The measured root answer is kept, so the percent check below runs on real figures where free
  // is far above avail.
  host->spaces[0].second = space(270553174016, 252837396480, 85029502976);  // the measured root: f_bfree >> f_bavail
  DiskCollector collector(tree.roots(), host);
  std::vector<DiskStat> disks = collector.collect(100);

  // One call per device, in mount order: no bind mount, no second btrfs
  // subvolume, nothing for nfs, sshfs, squashfs, tmpfs or overlay.
  EXPECT_EQ(host->fs_space_log(), (std::vector<std::string>{"/", "/boot/efi", "/home", "/data", "/media/u/My Disk",
                                                             "/vault", "/mnt/image"}));
  // Six entries: the five disks, mmcblk0 first with no volumes, then the loop image as an entry of
  // its own.
  ASSERT_EQ(disks.size(), 6u);
  EXPECT_EQ(volume_mounts(disks[1]), (std::vector<std::string>{"/boot/efi", "/home"}));  // partitions -> nvme0n1
  EXPECT_EQ(volume_mounts(disks[2]), (std::vector<std::string>{"/data", "/vault"}));     // btrfs and dm -> sda
  EXPECT_EQ(volume_mounts(disks[3]), (std::vector<std::string>{"/media/u/My Disk"}));
  ASSERT_EQ(volume_mounts(disks[4]), (std::vector<std::string>{"/"}));  // root on the whole disk

  const VolumeStat& root = disks[4].volumes[0];
  EXPECT_EQ(root.dev, "/dev/vda");
  EXPECT_EQ(root.type, "ext4");
  EXPECT_EQ(root.size, 270553174016u);
  // Used is total minus free, so reserved blocks count as used: 270553174016 − 252837396480 =
  // 17715777536.
  EXPECT_EQ(root.used, 270553174016u - 252837396480u);
  // df: 17715777536 used of 17715777536 + 85029502976 -> 17.24 % (df shows 18 %).
  EXPECT_EQ(root.avail, 85029502976u);
  EXPECT_NEAR(root.used_pct, 17.243, 0.001);
  // The device text is the mount's source from mountinfo, so the btrfs volume shows /dev/sda1
  // rather than the whole disk.
  EXPECT_EQ(disks[2].volumes[0].dev, "/dev/sda1");

  // A loop image belongs to no listed disk: an entry of its own.
  const DiskStat& image = disks[5];
  // With no /sys/block entry the entry is named by its mount point, which the live-machine test
  // below relies on when it sees a leading '/'.
  EXPECT_EQ(image.name, "/mnt/image");
  EXPECT_EQ(image.model, "Volum /mnt/image");
  EXPECT_EQ(image.kind, "Disc");
  EXPECT_EQ(image.size, 1000u);
  EXPECT_FALSE(image.counters_valid);
  ASSERT_EQ(image.volumes.size(), 1u);
  // Used is 1000 − 400 = 600, from free rather than avail.
  EXPECT_EQ(image.volumes[0].used, 600u);
}

// A mount whose size cannot be read is still mounted: the guard must not
// take it for unmounted.
TEST(Disks, MountPointsIncludeThoseWithoutAReadableSize) {
  FixtureTree tree(block_tree());
  auto host = std::make_shared<FakeHostApi>();
  // Only /home answers; the other six mounts get an answer with ok false.
  host->spaces.push_back({"/home", space(1000, 400, 300)});  // every other statvfs fails
  DiskCollector collector(tree.roots(), host);
  std::vector<DiskStat> disks = collector.collect(100);
  size_t volumes = 0;
  for (const DiskStat& d : disks) volumes += d.volumes.size();
  // Only the answered mount becomes a volume.
  EXPECT_EQ(volumes, 1u);
  // mount_points still lists all seven block-backed mounts, in mountinfo order, whether or not
  // their space could be read.
  EXPECT_EQ(collector.mount_points(), (std::vector<std::string>{"/", "/boot/efi", "/home", "/data", "/media/u/My Disk",
                                                                "/vault", "/mnt/image"}));
}

TEST(Disks, DfPercentCountsReservedBlocksAsFull) {
  // The percent is used / (used + avail) × 100: 500 / (500 + 500) = 50; with no avail it is 100;
  // with neither figure it is NaN rather than a division by zero.
  EXPECT_DOUBLE_EQ(df_used_pct(500, 500), 50.0);
  EXPECT_DOUBLE_EQ(df_used_pct(500, 0), 100.0);  // only root's reserve left
  EXPECT_TRUE(std::isnan(df_used_pct(0, 0)));
}

TEST(Disks, TemperatureOutsideTheDriveRangeIsNoReading) {
  struct Case {
    const char* milli;
    double temp;
  } cases[] = {{"149000", 149}, {"-39000", -39}, {"255000", NAN}, {"-40000", NAN}, {"", NAN}};
  for (const Case& c : cases) {
    FixtureTree tree({
        link("/sys/block/nvme0n1", "../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1"),
        file(kNvme + "/nvme0/nvme0n1/size", "100\n"),
        link(kNvme + "/nvme0/nvme0n1/device", "../../nvme0"),
        file(kNvme + "/nvme0/hwmon0/temp1_input", c.milli),
    });
    DiskCollector collector(tree.roots(), std::make_shared<FakeHostApi>());
    // A single NVMe disk with no diskstats or mountinfo entry is still listed, so its temperature
    // can be checked alone.
    std::vector<DiskStat> disks = collector.collect(0);
    ASSERT_EQ(disks.size(), 1u);
    if (std::isnan(c.temp)) {
      EXPECT_TRUE(std::isnan(disks[0].temp)) << c.milli;
    } else {
      EXPECT_DOUBLE_EQ(disks[0].temp, c.temp) << c.milli;
    }
  }
}

TEST(Disks, DrivetempIsReadOnlyEveryFewSeconds) {
  FixtureTree tree(block_tree());
  DiskCollector collector(tree.roots(), std::make_shared<FakeHostApi>());
  EXPECT_DOUBLE_EQ(collector.collect(100)[2].temp, 36.0);
  // Both temperature files change before a pass one second later.
  tree.add(file(kSata + "/hwmon/hwmon3/temp1_input", "41000\n"));
  tree.add(file(kNvme + "/nvme0/hwmon2/temp1_input", "50000\n"));
  std::vector<DiskStat> soon = collector.collect(101);
  // The SATA reading comes from an hwmon folder under the SCSI device, a source the collector
  // reads less often.
  EXPECT_DOUBLE_EQ(soon[2].temp, 36.0);  // the SATA drive is not asked again yet
  EXPECT_DOUBLE_EQ(soon[1].temp, 50.0);  // NVMe is read every pass
  // At the first time a full interval after the first pass the SATA drive is read again and shows
  // the new value.
  EXPECT_DOUBLE_EQ(collector.collect(100 + DiskCollector::kSlowTempInterval_s)[2].temp, 41.0);
}

// Disk descriptions and mount owners are read again only when /sys/block
// lists other entries; sizes are read every pass, so a card put into an
// empty reader appears at once.
TEST(Disks, DescriptionsAreKeptUntilTheBlockListingChanges) {
  // A card reader with size 0 stands for an empty slot and must not be listed.
  const std::string kReader = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0";
  FixtureTree tree(block_tree());
  tree.add(link("/sys/block/sdc", "../devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc"));
  tree.add(file(kReader + "/block/sdc/size", "0\n"));
  tree.add(link(kReader + "/block/sdc/device", "../../../7:0:0:0"));
  tree.add(file(kReader + "/vendor", "Generic\n"));
  tree.add(file(kReader + "/model", "Card Reader\n"));
  auto host = std::make_shared<FakeHostApi>();
  host->spaces = {{"/", space(1000, 400, 300)}};
  DiskCollector collector(tree.roots(), host);
  auto find = [](const std::vector<DiskStat>& disks, const std::string& name) -> const DiskStat* {
    for (const DiskStat& d : disks)
      if (d.name == name) return &d;
    return nullptr;
  };
  std::vector<DiskStat> first = collector.collect(100);
  EXPECT_EQ(find(first, "sdc"), nullptr);  // empty reader

  // Model and sizes change while /sys/block lists the same entries, so only the sizes are read
  // again.
  tree.add(file(kSata + "/model", "Replaced Model\n"));
  tree.add(file(kSata + "/block/sda/size", "7814037168\n"));
  tree.add(file(kReader + "/block/sdc/size", "62333952\n"));
  std::vector<DiskStat> second = collector.collect(101);
  const DiskStat* sda = find(second, "sda");
  ASSERT_NE(sda, nullptr);
  // The cached description is kept although the model file changed.
  EXPECT_EQ(sda->model, "ST2000DM008-2FR1");
  EXPECT_EQ(sda->size, 7814037168ull * 512);
  const DiskStat* card = find(second, "sdc");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->model, "Generic Card Reader");
  // The card appears as soon as its size is non-zero, with its description read at that point.
  EXPECT_EQ(card->size, 62333952ull * 512);
  ASSERT_NE(find(second, "vda"), nullptr);
  EXPECT_EQ(volume_mounts(*find(second, "vda")), (std::vector<std::string>{"/"}));

  // The root file system moves to sdc's disk only once the listing changes.
  tree.add(link("/sys/dev/block/254:16", "../../devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc"));
  EXPECT_EQ(volume_mounts(*find(collector.collect(102), "vda")), (std::vector<std::string>{"/"}));
  // A new /sys/block entry changes the listing, even though a loop device is not shown, and makes
  // the next pass read descriptions and mount owners again.
  tree.add(link("/sys/block/loop9", "../devices/virtual/block/loop9"));
  std::vector<DiskStat> third = collector.collect(103);
  EXPECT_EQ(find(third, "sda")->model, "Replaced Model");
  // After the reread, the new model appears and the root mount follows its device number to sdc.
  EXPECT_EQ(volume_mounts(*find(third, "sdc")), (std::vector<std::string>{"/"}));
}

}  // namespace
}  // namespace orvel::agent

namespace orvel::agent {
namespace {

// The live /proc and /sys: whatever the machine has, what is listed exists
// there, and a root file system on a block device is a volume.
TEST(Disks, ThisMachine) {
  std::shared_ptr<HostApi> host = make_system_host_api();
  // Empty roots make the collector read the real /proc and /sys paths.
  DiskCollector collector(Roots{""}, host);
  std::vector<DiskStat> disks = collector.collect(0);
  bool root_listed = false;
  for (const DiskStat& d : disks) {
    // An entry is either a /sys/block device or a standalone volume named by its mount point.
    EXPECT_TRUE(path_exists("/sys/block/" + d.name) || d.name[0] == '/') << d.name;
    for (const VolumeStat& v : d.volumes) {
      EXPECT_LE(v.used, v.size) << v.mount;
      root_listed |= v.mount == "/";
    }
  }
  std::string text;
  read_small_file("/proc/self/mountinfo", &text, 1 << 20);
  for (const MountEntry& m : parse_mountinfo(text)) {
    // Whenever the live root is a disk file system on a /dev/ device, the collector must have
    // attached it as a volume.
    if (m.mount_point == "/" && is_disk_fs_type(m.fs_type) && m.source.rfind("/dev/", 0) == 0) {
      EXPECT_TRUE(root_listed);
    }
  }
}

}  // namespace
}  // namespace orvel::agent

namespace orvel::agent {
namespace {

// The measured virtual machine: one virtio disk holding the root file
// system directly, loop and zram devices that are not disks.
TEST(Disks, VirtualMachineTree) {
  auto host = std::make_shared<FakeHostApi>();
  // Host facts from the vm tree's host.tsv supply the fs_space answers, so the root volume has
  // real figures.
  load_host_tsv("vm", host.get());
  DiskCollector collector(machine_roots("vm"), host);
  // Loop and zram devices in this tree must not appear, leaving the virtio disk as the only entry.
  std::vector<DiskStat> disks = collector.collect(0);
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].name, "vda");
  EXPECT_EQ(disks[0].model, "");
  EXPECT_EQ(disks[0].kind, "HDD");  // virtio reports a rotating disk
  EXPECT_EQ(disks[0].size, 274877906944u);
  EXPECT_TRUE(disks[0].counters_valid);
  ASSERT_EQ(disks[0].volumes.size(), 1u);
  const VolumeStat& root = disks[0].volumes[0];
  EXPECT_EQ(root.mount, "/");
  // The root file system sits on the whole disk, so the volume's device is the disk itself, with
  // no partition.
  EXPECT_EQ(root.dev, "/dev/vda");
  EXPECT_EQ(root.type, "ext4");
  EXPECT_EQ(root.size, 270553174016u);
  EXPECT_EQ(host->fs_space_log(), std::vector<std::string>{"/"});  // no tmpfs, cgroup or devpts
  // Far more reserved than available space: df's percent is well above used / size.
  EXPECT_GT(root.used_pct, 100.0 * static_cast<double>(root.used) / static_cast<double>(root.size) + 5);
}

}  // namespace
}  // namespace orvel::agent
