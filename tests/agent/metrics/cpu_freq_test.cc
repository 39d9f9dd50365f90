#include "agent/metrics/cpu_freq.h"

#include <gtest/gtest.h>

#include <cmath>

#include "agent/metrics/proc_stat.h"
#include "tests/agent/fixture_tree.h"
#include "tests/agent/metrics/machine_fixtures.h"

namespace orvel::agent {
namespace {

// The CPUs of each tree's /proc/stat, as the sampler asks for them.
TEST(CollectCpuFreqs, MachineTrees) {
  const Roots vm = machine_roots("vm");
  std::vector<double> mhz = collect_cpu_freqs(vm, cpu_ids(collect_cpu_times(vm)));
  EXPECT_EQ(mhz.size(), 8u);
  for (double m : mhz) EXPECT_DOUBLE_EQ(m, 2100.0);  // no cpufreq: /proc/cpuinfo

  FixtureTree bare(bare_machine());
  mhz = collect_cpu_freqs(bare.roots(), {0, 1});
  EXPECT_TRUE(std::isnan(mhz[0]) && std::isnan(mhz[1]));  // no cpufreq and no "cpu MHz"

  const Roots laptop = machine_roots("laptop");
  mhz = collect_cpu_freqs(laptop, cpu_ids(collect_cpu_times(laptop)));
  ASSERT_EQ(mhz.size(), 3u);
  EXPECT_DOUBLE_EQ(mhz[0], 1400.0);
  EXPECT_DOUBLE_EQ(mhz[1], 3900.0);
  EXPECT_DOUBLE_EQ(mhz[2], 2801.25);  // no cpufreq for CPU 3: /proc/cpuinfo

  const Roots desktop = machine_roots("desktop");
  mhz = collect_cpu_freqs(desktop, cpu_ids(collect_cpu_times(desktop)));
  ASSERT_EQ(mhz.size(), 8u);
  EXPECT_DOUBLE_EQ(mhz[0], 3000.456);  // cpufreq, through the policy link
  EXPECT_DOUBLE_EQ(mhz[7], 3700.456);
}

// A CPU without cpufreq at the first reading is looked up in /proc/cpuinfo
// from then on; the values of both sources are read afresh each time.
TEST(CpuFreqReader, RemembersCpusWithoutCpufreq) {
  FixtureTree tree({
      file("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "1400000\n"),
      file("/proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 1000.0\n\nprocessor\t: 1\ncpu MHz\t\t: 2100.5\n"),
  });
  CpuFreqReader reader(tree.roots());
  EXPECT_EQ(reader.read({0, 1}), (std::vector<double>{1400.0, 2100.5}));
  tree.add(file("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "3900000\n"));
  tree.add(file("/sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "9999000\n"));
  tree.add(file("/proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 1000.0\n\nprocessor\t: 1\ncpu MHz\t\t: 2800.0\n"));
  EXPECT_EQ(reader.read({0, 1}), (std::vector<double>{3900.0, 2800.0}));
  EXPECT_EQ(collect_cpu_freqs(tree.roots(), {0, 1}), (std::vector<double>{3900.0, 9999.0}));
}

}  // namespace
}  // namespace orvel::agent
