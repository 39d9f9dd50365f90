#include "agent/metrics/sysfs_path.h"

#include <gtest/gtest.h>

#include "tests/agent/fixture_tree.h"

namespace orvel::agent {
namespace {

TEST(SysfsPath, Normalize) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/sys/block/../dev", "/sys/dev"},
      {"/sys//class/./hwmon/", "/sys/class/hwmon"},
      {"/sys/class/hwmon/../../devices/platform/coretemp.0", "/sys/devices/platform/coretemp.0"},
      {"/../..", "/"},  // ".." above "/" stays at "/"
      {"/sys/../../proc", "/proc"},
      {"/", "/"},
      {"", "/"},
      {"/a/b/..", "/a"},
      {"/a/...", "/a/..."},  // three dots are a name
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_path(c.path), c.want) << c.path;
}

// Links as sysfs makes them: relative to the link's folder, through "..";
// an absolute one starts at the tree's root, not at the real "/".
TEST(SysfsPath, FollowLink) {
  FixtureTree tree({
      file("/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/size", "100\n"),
      link("/sys/block/sda", "../devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda"),
      link("/sys/class/hwmon/hwmon0", "../../devices/platform/coretemp.0/hwmon/hwmon0"),
      link("/sys/class/net/eth0", "/sys/devices/virtual/net/eth0"),
      file("/sys/block/sdb", "not a link\n"),
  });
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/sys/block/sda", "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda"},
      {"/sys/class/hwmon/hwmon0", "/sys/devices/platform/coretemp.0/hwmon/hwmon0"},  // a dangling link still leads
      {"/sys/class/net/eth0", "/sys/devices/virtual/net/eth0"},
      {"/sys/block/sdb", "/sys/block/sdb"},     // not a link
      {"/sys/block/./sdc/", "/sys/block/sdc"},  // missing: normalised
  };
  for (const Case& c : cases) EXPECT_EQ(follow_link(tree.roots(), c.path), c.want) << c.path;
}

}  // namespace
}  // namespace orvel::agent
