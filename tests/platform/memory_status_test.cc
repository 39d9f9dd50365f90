/*
 * Tests the available-memory reading under a fake root holding proc and sys files. MemAvailable is
 * parsed from meminfo text, and the result is lowered by the room left under any cgroup memory
 * limit. Each case builds its own root, so one case's files never reach another.
 */
#include "platform/memory_status.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace orvel {

namespace {

// meminfo figures are in kB, so 16777216 kB times 1024 is 16 GiB.
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Creates the parent folders first, because the fake proc and sys trees are nested several levels
// deep.
void put(const TempDir& root, const std::string& rel, const std::string& content) {
  const std::string path = root.path() + "/" + rel;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_file(path, content);
}

}  // namespace

TEST(MemoryStatus, ParseMemAvailable) {
  // MemTotal and other lines are skipped; only the MemAvailable figure is converted to bytes.
  EXPECT_EQ(parse_mem_available("MemTotal: 1 kB\nMemAvailable:   16777216 kB\n"), 16 * kGiB);
  EXPECT_EQ(parse_mem_available("MemAvailable: 0 kB"), 0u);
  EXPECT_EQ(parse_mem_available("MemTotal: 1 kB\n"), std::nullopt);
  EXPECT_EQ(parse_mem_available("MemAvailable: lots kB\n"), std::nullopt);
  // A number too large for 64 bits yields no figure rather than a wrapped one.
  EXPECT_EQ(parse_mem_available("MemAvailable: 99999999999999999999 kB\n"), std::nullopt);
}

TEST(MemoryStatus, CgroupLimitsLowerTheFigure) {
  const std::string meminfo = "MemTotal: 33554432 kB\nMemAvailable: 16777216 kB\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    uint64_t want;
  };
  // A cgroup2 mount whose root is / at /sys/fs/cgroup, so a cgroup path maps directly below that
  // folder.
  const std::string v2_mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  // A v1 hierarchy with the memory option, mounted at /sys/fs/cgroup/memory; the 4:memory: line of
  // proc/self/cgroup gives the path below it.
  const std::string v1_mount =
      "31 25 0:27 / /sys/fs/cgroup/memory rw,nosuid shared:9 - cgroup cgroup rw,memory\n";
  // Each expected figure is the smallest of MemAvailable (16 GiB) and limit minus usage at each
  // cgroup level. The v2 parent gives 4 GiB minus 1 GiB, which is 3 GiB. The v1 case gives 2 GiB
  // minus 0.5 GiB, which is 1.5 GiB. Usage above the limit gives 0.
  const Case cases[] = {
      {"no cgroup information", {}, 16 * kGiB},
      {"v2, a limit on the parent",
       {{"proc/self/cgroup", "0::/user.slice/app\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/user.slice/app/memory.max", "max\n"},
        {"sys/fs/cgroup/user.slice/app/memory.current", "100\n"},
        {"sys/fs/cgroup/user.slice/memory.max", "4294967296\n"},
        {"sys/fs/cgroup/user.slice/memory.current", "1073741824\n"}},
       3 * kGiB},
      {"v2, no limit anywhere",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/a/memory.max", "max\n"}},
       16 * kGiB},
      {"v2, a limit above MemAvailable",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/a/memory.max", "68719476736\n"},
        {"sys/fs/cgroup/a/memory.current", "0\n"}},
       16 * kGiB},
      {"v1 memory controller",
       {{"proc/self/cgroup", "5:cpu,cpuacct:/x\n4:memory:/docker/abc\n0::/\n"},
        {"proc/self/mountinfo", v1_mount},
        {"sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "2147483648\n"},
        {"sys/fs/cgroup/memory/docker/abc/memory.usage_in_bytes", "536870912\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       kGiB + kGiB / 2},
      {"v2 mount showing the tree from the process's own cgroup (a namespace)",
       {{"proc/self/cgroup", "0::/user.slice/app\n"},
        {"proc/self/mountinfo", "30 25 0:26 /user.slice /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/app/memory.max", "536870912\n"},
        {"sys/fs/cgroup/app/memory.current", "0\n"},
        {"sys/fs/cgroup/memory.max", "2147483648\n"},
        {"sys/fs/cgroup/memory.current", "1073741824\n"}},
       kGiB / 2},
      {"v1 hierarchy without the memory controller is not read",
       {{"proc/self/cgroup", "4:memory:/a\n"},
        {"proc/self/mountinfo", "31 25 0:27 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"},
        {"sys/fs/cgroup/cpu/a/memory.limit_in_bytes", "1000\n"},
        {"sys/fs/cgroup/cpu/a/memory.usage_in_bytes", "0\n"}},
       16 * kGiB},
      {"usage above the limit leaves nothing",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/a/memory.max", "1000\n"},
        {"sys/fs/cgroup/a/memory.current", "5000\n"}},
       0},
  };
  // meminfo is written in every case, so the reading succeeds and only the cgroup files change the
  // figure.
  for (const Case& c : cases) {
    TempDir root;
    put(root, "proc/meminfo", meminfo);
    for (const auto& [rel, content] : c.files) put(root, rel, content);
    const AvailableMemory m = read_available_memory(root.path());
    EXPECT_TRUE(m.ok) << c.name;
    EXPECT_EQ(m.bytes, c.want) << c.name;
  }
}

TEST(MemoryStatus, MissingMeminfoFails) {
  TempDir root;
  // An empty root has no proc/meminfo, so the reading reports failure.
  EXPECT_FALSE(read_available_memory(root.path()).ok);
  EXPECT_TRUE(read_available_memory().ok);  // this machine
}

}  // namespace orvel
