// The collectors of this change on the checked-in machine trees
// (tests/fixtures/<machine>/) and on the live system.
#include "agent/metrics/system_info.h"

#include <gtest/gtest.h>

#include <cmath>

#include "agent/metrics/battery.h"
#include "agent/metrics/cpu_freq.h"
#include "agent/metrics/cpu_list.h"
#include "agent/metrics/meminfo.h"
#include "agent/metrics/proc_stat.h"
#include "agent/metrics/processes.h"
#include "agent/metrics/uptime.h"
#include "tests/agent/fixture_tree.h"

namespace orvel::agent {
namespace {

// A checked-in tree with its host facts, and its static facts collected.
struct Machine {
  explicit Machine(const std::string& name) : roots(machine_roots(name)) {
    load_host_tsv(name, &host);
    facts = collect_system_info(roots, host);
  }
  Roots roots;
  FakeHostApi host;
  MachineFacts facts;
};

std::vector<int> cpu_ids(const std::vector<CpuTimes>& times) {
  std::vector<int> ids;
  for (const CpuTimes& t : times) ids.push_back(t.cpu);
  return ids;
}

TEST(MachineTree, DesktopWithTwoPackagesAndSmt) {
  Machine machine("desktop");
  const Roots& roots = machine.roots;
  FakeHostApi& host = machine.host;
  const MachineFacts& f = machine.facts;
  EXPECT_EQ(f.host, "ws2000");
  EXPECT_EQ(f.kernel, "Linux 6.8.0-example");
  EXPECT_EQ(f.os, "Example Linux 40 (Workstation Edition)");  // through the /etc/os-release link
  EXPECT_EQ(f.cpu_model, "2 \xC3\x97 ACME Server CPU 3000");
  EXPECT_EQ(f.threads, 8);
  EXPECT_EQ(f.cores_phys, 4);
  ASSERT_EQ(f.packages.size(), 2u);
  EXPECT_EQ(f.packages[0].model, "ACME Server CPU 3000");
  EXPECT_EQ(f.packages[0].cpus, (std::vector<int>{0, 1, 4, 5}));
  EXPECT_EQ(f.packages[0].cores, 2);
  EXPECT_EQ(f.packages[1].id, 1);
  EXPECT_EQ(f.packages[1].cpus, (std::vector<int>{2, 3, 6, 7}));
  // Per core 32 KB L1d and 1.25 MB L2, per package 30 MB L3.
  EXPECT_EQ(f.cache, "L1d 128 KB \xC2\xB7 L2 5 MB \xC2\xB7 L3 60 MB");
  EXPECT_EQ(f.fmax_hw, 4500.0);
  EXPECT_TRUE(std::isnan(f.fmin_hw));
  EXPECT_EQ(f.vendor, "ACME");
  EXPECT_EQ(f.model, "WS-2000");
  EXPECT_EQ(f.board, "ACME X570 PRO");
  EXPECT_EQ(f.bios, "2.10");
  EXPECT_EQ(f.bios_date, "03/15/2023");

  std::vector<CpuTimes> times = collect_cpu_times(roots);
  ASSERT_EQ(times.size(), 8u);
  EXPECT_EQ(times[0].total, 1000u + 10 + 200 + 5000 + 50 + 10 + 20);  // guest 100 not added
  EXPECT_EQ(times[0].busy, 1240u);
  std::vector<double> mhz = collect_cpu_freqs(roots, cpu_ids(times));
  ASSERT_EQ(mhz.size(), 8u);
  EXPECT_DOUBLE_EQ(mhz[0], 3000.456);  // cpufreq, through the policy link
  EXPECT_DOUBLE_EQ(mhz[7], 3700.456);
  EXPECT_DOUBLE_EQ(uptime_seconds(roots), 86400.25);

  MemInfo m = collect_memory(roots);
  EXPECT_EQ(m.total, 65536000ull << 10);
  EXPECT_EQ(m.avail, 50000000ull << 10);
  EXPECT_EQ(m.swap_total, 8388604ull << 10);
  EXPECT_EQ(m.swap_used, 0u);

  EXPECT_TRUE(collect_battery(roots).empty());  // only a mouse's battery

  std::vector<ProcInfo> procs = collect_processes(roots, host);
  ASSERT_EQ(procs.size(), 4u);
  EXPECT_EQ(procs[1].cmd, "");  // kthreadd
  EXPECT_EQ(procs[2].name, "render) worker");
  EXPECT_EQ(procs[2].cmd, "/opt/render/bin/render");
  EXPECT_DOUBLE_EQ(procs[2].cpu, 2540.0);
  EXPECT_EQ(procs[2].rss, 262144ull * 4096);
  EXPECT_EQ(procs[3].name, "Setup");
}

TEST(MachineTree, LaptopWithBatteryAndAnOfflineCpu) {
  Machine machine("laptop");
  const Roots& roots = machine.roots;
  FakeHostApi& host = machine.host;
  const MachineFacts& f = machine.facts;
  EXPECT_EQ(f.host, "book14.example.lan");
  EXPECT_EQ(f.os, "Example Linux 24.04 LTS");
  EXPECT_EQ(f.cpu_model, "ACME Mobile CPU 1400U");
  EXPECT_EQ(f.threads, 3);
  EXPECT_EQ(f.cores_phys, 2);
  ASSERT_EQ(f.packages.size(), 1u);
  EXPECT_EQ(f.packages[0].cpus, (std::vector<int>{0, 1, 3}));
  // Cache folders without ids: told apart by their shared CPU lists.
  EXPECT_EQ(f.cache, "L1d 96 KB \xC2\xB7 L2 2 MB \xC2\xB7 L3 12 MB");
  EXPECT_EQ(f.fmax_hw, 4700.0);
  EXPECT_EQ(f.board, "ACME Book 14 Board");

  std::vector<CpuTimes> times = collect_cpu_times(roots);
  EXPECT_EQ(cpu_ids(times), (std::vector<int>{0, 1, 3}));
  std::vector<double> mhz = collect_cpu_freqs(roots, cpu_ids(times));
  ASSERT_EQ(mhz.size(), 3u);
  EXPECT_DOUBLE_EQ(mhz[0], 1400.0);
  EXPECT_DOUBLE_EQ(mhz[1], 3900.0);
  EXPECT_DOUBLE_EQ(mhz[2], 2801.25);  // no cpufreq for CPU 3: /proc/cpuinfo

  MemInfo m = collect_memory(roots);
  EXPECT_EQ(m.swap_used, 1048575ull << 10);

  std::vector<BatteryInfo> battery = collect_battery(roots);
  ASSERT_EQ(battery.size(), 1u);
  EXPECT_EQ(battery[0].pct, 57);
  EXPECT_EQ(battery[0].status, kBatteryOnMains);

  std::vector<ProcInfo> procs = collect_processes(roots, host);
  ASSERT_EQ(procs.size(), 2u);
  EXPECT_EQ(procs[1].cmd, "/usr/lib/browser/browser (deleted)");
}

// Captured from the measured virtual machine: no cpufreq, no DMI, no
// battery, eight cores without SMT.
TEST(MachineTree, VirtualMachineCapturedLive) {
  Machine machine("vm");
  const Roots& roots = machine.roots;
  FakeHostApi& host = machine.host;
  const MachineFacts& f = machine.facts;
  EXPECT_EQ(f.os, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(f.kernel, "Linux " + host.kernel_id.release);
  EXPECT_EQ(f.cpu_model, "Intel(R) Xeon(R) Processor");
  EXPECT_EQ(f.threads, 8);
  EXPECT_EQ(f.cores_phys, 8);
  ASSERT_EQ(f.packages.size(), 1u);
  EXPECT_EQ(f.cache, "L1d 384 KB \xC2\xB7 L2 16 MB \xC2\xB7 L3 300 MB");
  EXPECT_TRUE(std::isnan(f.fmax_hw));
  EXPECT_EQ(f.vendor, "");
  EXPECT_EQ(f.board, "");

  std::vector<CpuTimes> times = collect_cpu_times(roots);
  ASSERT_EQ(times.size(), 8u);
  for (double mhz : collect_cpu_freqs(roots, cpu_ids(times))) EXPECT_DOUBLE_EQ(mhz, 2100.0);
  EXPECT_TRUE(collect_battery(roots).empty());
  EXPECT_EQ(collect_memory(roots).swap_total, 0u);

  std::vector<ProcInfo> procs = collect_processes(roots, host);
  ASSERT_EQ(procs.size(), 6u);
  int kernel = 0, deleted = 0, odd = 0;
  for (const ProcInfo& p : procs) {
    kernel += p.cmd.empty();
    deleted += p.cmd.size() > 10 && p.cmd.substr(p.cmd.size() - 10) == " (deleted)";
    odd += p.name == "a) b" && p.cmd == "/tmp/c1procs/a) b";
  }
  EXPECT_EQ(kernel, 3);  // two kernel threads and a zombie
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(odd, 1);
}

TEST(MachineTree, NoTopologyNoCachesNoDmiGiveEmptyFacts) {
  FixtureTree tree({
      file("/sys/devices/system/cpu/online", "0-1\n"),
      file("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Example\n\nprocessor\t: 1\nmodel name\t: Example\n"),
      file("/sys/devices/system/cpu/cpu0/topology/physical_package_id", "0\n"),
      // CPU 1 has no topology: the whole topology counts as unknown.
  });
  FakeHostApi host;
  host.kernel_id = {};
  MachineFacts f = collect_system_info(tree.roots(), host);
  EXPECT_EQ(f.kernel, "");
  EXPECT_EQ(f.os, "");
  EXPECT_EQ(f.cpu_model, "Example");
  EXPECT_EQ(f.threads, 2);
  EXPECT_EQ(f.cores_phys, 0);
  ASSERT_EQ(f.packages.size(), 1u);
  EXPECT_EQ(f.packages[0].cpus, (std::vector<int>{0, 1}));
  EXPECT_EQ(f.cache, "");
  EXPECT_EQ(f.board, "");
  std::vector<double> mhz = collect_cpu_freqs(tree.roots(), {0, 1});
  EXPECT_TRUE(std::isnan(mhz[0]) && std::isnan(mhz[1]));  // no cpufreq and no "cpu MHz"
  EXPECT_TRUE(std::isnan(uptime_seconds(tree.roots())));
  EXPECT_TRUE(collect_cpu_times(tree.roots()).empty());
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

// The live kernel's formats: the values must agree with each other.
TEST(LiveSystem, CollectorsAgreeWithEachOther) {
  auto host = make_system_host_api();
  MachineFacts f = collect_system_info(Roots{}, *host);
  std::vector<int> online = read_online_cpus(Roots{});
  ASSERT_FALSE(online.empty());
  EXPECT_EQ(f.threads, static_cast<int>(online.size()));
  size_t listed = 0;
  for (const CpuPackage& p : f.packages) listed += p.cpus.size();
  EXPECT_EQ(listed, online.size());
  EXPECT_GT(f.cores_phys, 0);
  EXPECT_LE(f.cores_phys, f.threads);
  EXPECT_FALSE(f.kernel.empty());
  std::vector<CpuTimes> times = collect_cpu_times(Roots{});
  EXPECT_EQ(cpu_ids(times), online);
  for (const CpuTimes& t : times) EXPECT_LE(t.busy, t.total);
  MemInfo m = collect_memory(Roots{});
  EXPECT_GT(m.total, 0u);
  EXPECT_LE(m.avail, m.total);
  EXPECT_GT(uptime_seconds(Roots{}), 0.0);
}

}  // namespace
}  // namespace orvel::agent
