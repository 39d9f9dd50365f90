#include "agent/metrics/sensors.h"

#include <gtest/gtest.h>

#include "agent/metrics/other_gpus.h"
#include "agent/metrics/sensor_readings.h"
#include "agent/metrics/thermal_zones.h"
#include "tests/agent/fixture_tree.h"
#include "tests/agent/metrics/sensor_fixtures.h"

namespace orvel::agent {
namespace {

TEST(SensorSource, FileRowsWinOverHwmonAndReadingsAreShared) {
  FixtureTree tree(join({intel_desktop(), rapl_tree("1000000\n")}));
  SensorSource source(tree.roots(), radeon());
  std::vector<SensorRow> rows = source.rows(100, 1700000000);
  EXPECT_FALSE(source.rows_from_file());
  EXPECT_EQ(rows.size(), 9u);  // hwmon; RAPL has no earlier reading yet
  EXPECT_EQ(temps_note(rows), "");

  tree.add(file("/var/lib/Orvel/sensors.tsv",
                "#orvel-sensors\tsvc\t1700000001\nCpu\t0\tCPU\tTemperature\tPackage\t40\n"));
  EXPECT_EQ(source.rows(100.4, 1700000001).size(), 9u);  // within 0.5 s: the same reading
  rows = source.rows(100.5, 1700000001);
  EXPECT_TRUE(source.rows_from_file());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sensor_name, "Package");

  // The file goes stale: hwmon again, now with RAPL power.
  tree.add(file(kRapl + "/intel-rapl:0/energy_uj", "2000000\n"));
  rows = source.rows(101, 1700000100);
  EXPECT_FALSE(source.rows_from_file());
  EXPECT_DOUBLE_EQ(cpu_package_power(rows), 1.0);
}

TEST(SensorSource, NoSourceGivesTheNote) {
  FixtureTree tree;
  SensorSource source(tree.roots(), {});
  std::vector<SensorRow> rows = source.rows(0, 1700000000);
  EXPECT_TRUE(rows.empty());
  EXPECT_FALSE(temps_note(rows).empty());
}

// The measured virtual machine has no hwmon, thermal, powercap or DRM class
// entries: no rows, no zones, no cards, and the note shows.
TEST(SensorSource, VirtualMachineTree) {
  Roots roots = machine_roots("vm");
  EXPECT_TRUE(enumerate_dxgi_adapters(roots).empty());
  SensorSource source(roots, {});
  std::vector<SensorRow> rows = source.rows(0, 1700000000);
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(read_thermal_zones(roots).empty());
  EXPECT_FALSE(temps_note(rows).empty());
}

}  // namespace
}  // namespace orvel::agent
