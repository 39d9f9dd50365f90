/*
 * Tests build_cpu_layout: grouping CPUs into packages ordered by package id and counting cores per
 * package, plus the fallback when no topology could be read.
 */
#include "agent/metrics/cpu_topology.h"

#include <gtest/gtest.h>

namespace orvel::agent {
namespace {

// As the expectations show, each entry gives a CPU, its package and the CPUs sharing its core; a
// package's cores are its distinct sharing lists. Package 0 has {1,3} and {4}, so 2 cores; package
// 1 has {0,2}, so 1 core; 3 in total.
TEST(CpuTopology, GroupsCpusIntoPackagesAndCores) {
  // Package 1 listed first by the CPU order; the list is ordered by package.
  std::vector<CpuTopologyEntry> entries = {
      {0, 1, {0, 2}}, {1, 0, {1, 3}}, {2, 1, {0, 2}}, {3, 0, {1, 3}}, {4, 0, {4}},
  };
  CpuLayout layout = build_cpu_layout(entries, {0, 1, 2, 3, 4}, "Example CPU");
  ASSERT_EQ(layout.packages.size(), 2u);
  EXPECT_EQ(layout.packages[0].id, 0);
  EXPECT_EQ(layout.packages[0].cpus, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(layout.packages[0].cores, 2);
  EXPECT_EQ(layout.packages[1].id, 1);
  EXPECT_EQ(layout.packages[1].cpus, (std::vector<int>{0, 2}));
  EXPECT_EQ(layout.packages[1].cores, 1);
  EXPECT_EQ(layout.packages[1].model, "Example CPU");
  EXPECT_EQ(layout.cores_phys, 3);
}

TEST(CpuTopology, UnreadableTopologyGivesOnePackageWithEveryCpu) {
  // With no entries every listed CPU goes into one package, and a core count of 0 stands for
  // unknown.
  CpuLayout layout = build_cpu_layout({}, {0, 1, 3}, "Example CPU");
  ASSERT_EQ(layout.packages.size(), 1u);
  EXPECT_EQ(layout.packages[0].cpus, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(layout.packages[0].cores, 0);
  EXPECT_EQ(layout.cores_phys, 0);
}

}  // namespace
}  // namespace orvel::agent
