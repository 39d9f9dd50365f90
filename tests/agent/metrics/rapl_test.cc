#include "agent/metrics/rapl.h"

#include <gtest/gtest.h>

#include "tests/agent/fixture_tree.h"
#include "tests/agent/metrics/sensor_fixtures.h"

namespace orvel::agent {
namespace {

TEST(Rapl, PowerFromEnergyDifferencesAcrossTheWrap) {
  FixtureTree tree(rapl_tree("999000000\n"));
  RaplPower rapl(tree.roots());
  EXPECT_TRUE(rapl.read(100).empty());  // the first reading has nothing to compare
  tree.add(file(kRapl + "/intel-rapl:0/energy_uj", "4000000\n"));
  std::vector<SensorRow> rows = rapl.read(101);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(describe(rows)[0], "Cpu#0 RAPL Power Package=5");  // 1 J to the wrap + 4 J after it, in 1 s

  EXPECT_DOUBLE_EQ(rapl_energy_delta_uj(10, 25, 100), 15);
  EXPECT_DOUBLE_EQ(rapl_energy_delta_uj(90, 5, 100), 15);
  EXPECT_LT(rapl_energy_delta_uj(90, 5, 0), 0);     // no range known: cannot tell
  EXPECT_LT(rapl_energy_delta_uj(190, 5, 100), 0);  // beyond the range: not one counter
}

TEST(Rapl, UnreadableCounterGivesNoPower) {
  FixtureTree tree(rapl_tree(""));  // root-only since Linux 5.10: an empty read
  RaplPower rapl(tree.roots());
  EXPECT_TRUE(rapl.read(0).empty());
  EXPECT_TRUE(rapl.read(1).empty());
}

}  // namespace
}  // namespace orvel::agent
