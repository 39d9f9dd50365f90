#include "agent/metrics/proc_stat.h"

#include <gtest/gtest.h>

namespace orvel::agent {
namespace {

TEST(ProcStat, KeysCpusByNumberAndCountsGuestTimeOnce) {
  // CPU 2 is offline; cpu0 ran a guest for 100 ticks, already inside user.
  auto times = parse_proc_stat(
      "cpu  4000 0 600 20000 200 0 0 0 100 0\n"
      "cpu0 1000 5 200 5000 100 10 20 30 100 40\n"
      "cpu1 1000 0 200 5000 50 0 0 0 0 0\n"
      "cpu3 500 0 100 6000\n"  // an old kernel: four columns
      "intr 1 2 3\n"
      "cpu9 garbage\n"
      "cpux 1 2 3 4 5\n");
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(times[0].cpu, 0);
  EXPECT_EQ(times[0].total, 1000u + 5 + 200 + 5000 + 100 + 10 + 20 + 30);
  EXPECT_EQ(times[0].busy, times[0].total - 5100);
  EXPECT_EQ(times[1].cpu, 1);
  EXPECT_EQ(times[1].busy, 1200u);
  EXPECT_EQ(times[2].cpu, 3);
  EXPECT_EQ(times[2].total, 6600u);
  EXPECT_EQ(times[2].busy, 600u);
  EXPECT_TRUE(parse_proc_stat("").empty());
}

}  // namespace
}  // namespace orvel::agent
