/*
 * Tests parse_meminfo on meminfo-style text, and collect_memory on the checked-in machine trees
 * and the live system. Values are read in kB and scaled by 1024 to bytes. Used memory is total
 * minus available, and swap used is swap total minus swap free.
 */
#include "agent/metrics/meminfo.h"

#include <gtest/gtest.h>

#include "tests/agent/fixture_tree.h"

namespace orvel::agent {
namespace {

TEST(MemInfoText, AvailableUsedCacheAndSwap) {
  MemInfo m = parse_meminfo(
      "MemTotal:       16000000 kB\nMemFree:         2000000 kB\nMemAvailable:    6000000 kB\n"
      "Buffers:          100000 kB\nCached:          3000000 kB\nSwapCached:            0 kB\n"
      "SwapTotal:       4194300 kB\nSwapFree:        3145725 kB\n");
  EXPECT_EQ(m.total, 16000000ull * 1024);
  EXPECT_EQ(m.avail, 6000000ull * 1024);
  // free reports the available figure, not the MemFree line.
  EXPECT_EQ(m.free, m.avail);
  // 16000000 - 6000000 = 10000000 kB in use.
  EXPECT_EQ(m.used, 10000000ull * 1024);
  EXPECT_EQ(m.cached, 3000000ull * 1024);  // SwapCached is a different line
  EXPECT_EQ(m.swap_total, 4194300ull * 1024);
  // 4194300 - 3145725 = 1048575 kB of swap in use.
  EXPECT_EQ(m.swap_used, 1048575ull * 1024);
}

TEST(MemInfoText, OldKernelWithoutMemAvailableAndNoSwap) {
  MemInfo m = parse_meminfo(
      "MemTotal: 1000 kB\nMemFree: 200 kB\nBuffers: 50 kB\nCached: 100 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
  // Without MemAvailable, available is MemFree + Buffers + Cached: 200 + 50 + 100 = 350 kB, which
  // leaves 1000 - 350 = 650 kB used.
  EXPECT_EQ(m.avail, 350u * 1024);
  EXPECT_EQ(m.free, m.avail);
  EXPECT_EQ(m.used, 650u * 1024);
  EXPECT_EQ(m.swap_total, 0u);
  EXPECT_EQ(m.swap_used, 0u);
}

TEST(MemInfoText, UnreadableFileIsAllZero) {
  MemInfo m = parse_meminfo("");
  EXPECT_EQ(m.total, 0u);
  EXPECT_EQ(m.used, 0u);
  EXPECT_EQ(m.avail, 0u);
  // A swap line without its partner never gives a huge difference.
  EXPECT_EQ(parse_meminfo("MemTotal: 10 kB\nSwapFree: 5 kB\n").swap_used, 0u);
}

TEST(CollectMemory, MachineTreesAndTheLiveSystem) {
  MemInfo m = collect_memory(machine_roots("desktop"));
  EXPECT_EQ(m.total, 65536000ull << 10);
  EXPECT_EQ(m.avail, 50000000ull << 10);
  EXPECT_EQ(m.swap_total, 8388604ull << 10);
  EXPECT_EQ(m.swap_used, 0u);
  EXPECT_EQ(collect_memory(machine_roots("laptop")).swap_used, 1048575ull << 10);
  EXPECT_EQ(collect_memory(machine_roots("vm")).swap_total, 0u);

  // Empty Roots read the running system, whose values vary, so only ranges are checked.
  MemInfo live = collect_memory(Roots{});
  EXPECT_GT(live.total, 0u);
  EXPECT_LE(live.avail, live.total);
}

}  // namespace
}  // namespace orvel::agent
