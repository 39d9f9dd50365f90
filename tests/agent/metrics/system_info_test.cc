// The static facts of the checked-in machine trees and of the live system.
#include "agent/metrics/system_info.h"

#include <gtest/gtest.h>

#include <cmath>

#include "agent/metrics/cpu_list.h"
#include "tests/agent/fixture_tree.h"
#include "tests/agent/metrics/machine_fixtures.h"

namespace orvel::agent {
namespace {

// Machine loads a checked-in fixture tree by name together with its fake host; collect_system_info
// reads files through machine.roots and takes host facts such as kernel_id from machine.host.
TEST(MachineTree, DesktopWithTwoPackagesAndSmt) {
  Machine machine("desktop");
  const MachineFacts f = collect_system_info(machine.roots, machine.host);
  EXPECT_EQ(f.host, "ws2000");
  EXPECT_EQ(f.kernel, "Linux 6.8.0-example");
  EXPECT_EQ(f.os, "Example Linux 40 (Workstation Edition)");  // through the /etc/os-release link
  EXPECT_EQ(f.cpu_model, "2 \xC3\x97 ACME Server CPU 3000");
  // Eight logical CPUs spread over two packages of two cores each give threads 8 and cores_phys 4,
  // so each core carries two CPUs.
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
  // This tree gives no minimum frequency, so fmin_hw stays NaN rather than zero.
  EXPECT_TRUE(std::isnan(f.fmin_hw));
  EXPECT_EQ(f.vendor, "ACME");
  EXPECT_EQ(f.model, "WS-2000");
  EXPECT_EQ(f.board, "ACME X570 PRO");
  EXPECT_EQ(f.bios, "2.10");
  EXPECT_EQ(f.bios_date, "03/15/2023");
}

TEST(MachineTree, LaptopWithBatteryAndAnOfflineCpu) {
  Machine machine("laptop");
  const MachineFacts f = collect_system_info(machine.roots, machine.host);
  EXPECT_EQ(f.host, "book14.example.lan");
  EXPECT_EQ(f.os, "Example Linux 24.04 LTS");
  EXPECT_EQ(f.cpu_model, "ACME Mobile CPU 1400U");
  // CPU 2 is absent from the package list, so threads counts only the three online CPUs 0, 1 and
  // 3.
  EXPECT_EQ(f.threads, 3);
  EXPECT_EQ(f.cores_phys, 2);
  ASSERT_EQ(f.packages.size(), 1u);
  EXPECT_EQ(f.packages[0].cpus, (std::vector<int>{0, 1, 3}));
  // Cache folders without ids: told apart by their shared CPU lists.
  EXPECT_EQ(f.cache, "L1d 96 KB \xC2\xB7 L2 2 MB \xC2\xB7 L3 12 MB");
  EXPECT_EQ(f.fmax_hw, 4700.0);
  EXPECT_EQ(f.board, "ACME Book 14 Board");
}

// Captured from the measured virtual machine: no cpufreq, no DMI, eight
// cores without SMT.
TEST(MachineTree, VirtualMachineCapturedLive) {
  Machine machine("vm");
  const MachineFacts f = collect_system_info(machine.roots, machine.host);
  EXPECT_EQ(f.os, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(f.kernel, "Linux " + machine.host.kernel_id.release);
  EXPECT_EQ(f.cpu_model, "Intel(R) Xeon(R) Processor");
  EXPECT_EQ(f.threads, 8);
  EXPECT_EQ(f.cores_phys, 8);
  ASSERT_EQ(f.packages.size(), 1u);
  EXPECT_EQ(f.cache, "L1d 384 KB \xC2\xB7 L2 16 MB \xC2\xB7 L3 300 MB");
  // With no cpufreq, fmax_hw is NaN; with no DMI, vendor and board are empty strings.
  EXPECT_TRUE(std::isnan(f.fmax_hw));
  EXPECT_EQ(f.vendor, "");
  EXPECT_EQ(f.board, "");
}

TEST(MachineTree, NoTopologyNoCachesNoDmiGiveEmptyFacts) {
  FixtureTree tree(bare_machine());
  FakeHostApi host;
  // With an empty kernel_id the kernel string comes out empty, since it is built from the host's
  // kernel_id.
  host.kernel_id = {};
  MachineFacts f = collect_system_info(tree.roots(), host);
  EXPECT_EQ(f.kernel, "");
  EXPECT_EQ(f.os, "");
  EXPECT_EQ(f.cpu_model, "Example");
  EXPECT_EQ(f.threads, 2);
  // Without topology files cores_phys is 0, yet CPUs 0 and 1 still form one package.
  EXPECT_EQ(f.cores_phys, 0);
  ASSERT_EQ(f.packages.size(), 1u);
  EXPECT_EQ(f.packages[0].cpus, (std::vector<int>{0, 1}));
  EXPECT_EQ(f.cache, "");
  EXPECT_EQ(f.board, "");
}

// The live kernel's formats: the facts agree with the online CPUs.
TEST(LiveSystem, FactsAgreeWithTheOnlineCpus) {
  // Roots{} points the reads at the live system, so the checks below hold for whatever kernel runs
  // the test.
  auto host = make_system_host_api();
  MachineFacts f = collect_system_info(Roots{}, *host);
  std::vector<int> online = read_online_cpus(Roots{});
  ASSERT_FALSE(online.empty());
  EXPECT_EQ(f.threads, static_cast<int>(online.size()));
  // Taken together, the package CPU lists must hold as many entries as there are online CPUs.
  size_t listed = 0;
  for (const CpuPackage& p : f.packages) listed += p.cpus.size();
  EXPECT_EQ(listed, online.size());
  EXPECT_GT(f.cores_phys, 0);
  // SMT can only add threads, so the count of physical cores never exceeds the count of threads.
  EXPECT_LE(f.cores_phys, f.threads);
  EXPECT_FALSE(f.kernel.empty());
}

}  // namespace
}  // namespace orvel::agent
