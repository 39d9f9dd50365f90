#include "agent/metrics/proc_stat.h"

#include <gtest/gtest.h>

#include "agent/metrics/cpu_list.h"
#include "tests/agent/fixture_tree.h"
#include "tests/agent/metrics/machine_fixtures.h"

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

// The checked-in trees: every online CPU by number, an offline one left out.
TEST(CollectCpuTimes, MachineTrees) {
  EXPECT_EQ(cpu_ids(collect_cpu_times(machine_roots("laptop"))), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(collect_cpu_times(machine_roots("vm")).size(), 8u);
  FixtureTree bare(bare_machine());
  EXPECT_TRUE(collect_cpu_times(bare.roots()).empty());
  std::vector<CpuTimes> times = collect_cpu_times(machine_roots("desktop"));
  ASSERT_EQ(times.size(), 8u);
  EXPECT_EQ(times[0].total, 1000u + 10 + 200 + 5000 + 50 + 10 + 20);  // guest 100 not added
  EXPECT_EQ(times[0].busy, 1240u);
}

// The live kernel's format: the online CPUs, busy within total.
TEST(CollectCpuTimes, LiveSystemListsTheOnlineCpus) {
  std::vector<int> online = read_online_cpus(Roots{});
  ASSERT_FALSE(online.empty());
  std::vector<CpuTimes> times = collect_cpu_times(Roots{});
  EXPECT_EQ(cpu_ids(times), online);
  for (const CpuTimes& t : times) EXPECT_LE(t.busy, t.total);
}

}  // namespace
}  // namespace orvel::agent
