/*
 * Checks that read_thermal_zones follows the thermal class links and keeps only zones whose temp
 * file reads as a number inside its accepted range. The zones at 130 and -20 degrees are dropped.
 * Each kept reading has its value converted from millidegrees, its type as label, a group string
 * and socket -1.
 */
#include "agent/metrics/thermal_zones.h"

#include <gtest/gtest.h>

#include "tests/agent/fixture_tree.h"

namespace orvel::agent {
namespace {

TEST(ThermalZones, KeepsReadableZonesWithinRange) {
  FixtureTree tree({
      link("/sys/class/thermal/thermal_zone0", "../../devices/virtual/thermal/thermal_zone0"),
      file("/sys/devices/virtual/thermal/thermal_zone0/type", "acpitz\n"),
      file("/sys/devices/virtual/thermal/thermal_zone0/temp", "27800\n"),
      link("/sys/class/thermal/thermal_zone1", "../../devices/virtual/thermal/thermal_zone1"),
      file("/sys/devices/virtual/thermal/thermal_zone1/type", "hot\n"),
      file("/sys/devices/virtual/thermal/thermal_zone1/temp", "130000\n"),
      link("/sys/class/thermal/thermal_zone2", "../../devices/virtual/thermal/thermal_zone2"),
      file("/sys/devices/virtual/thermal/thermal_zone2/type", "cold\n"),
      file("/sys/devices/virtual/thermal/thermal_zone2/temp", "-20000\n"),
      link("/sys/class/thermal/thermal_zone3", "../../devices/virtual/thermal/thermal_zone3"),
      file("/sys/devices/virtual/thermal/thermal_zone3/type", "broken\n"),
      file("/sys/devices/virtual/thermal/thermal_zone3/temp/x", ""),  // unreadable
      link("/sys/class/thermal/cooling_device0", "../../devices/virtual/thermal/cooling_device0"),
  });
  // cooling_device0 is linked but has no type or temp, and zone3's temp is a folder, so neither of
  // them yields a reading.
  std::vector<TempReading> zones = read_thermal_zones(tree.roots());
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0].group, "Placă (ACPI)");
  EXPECT_EQ(zones[0].label, "acpitz");
  // 27800 millidegrees divided by 1000 gives 27.8.
  EXPECT_DOUBLE_EQ(zones[0].value, 27.8);
  EXPECT_EQ(zones[0].sock, -1);
}

}  // namespace
}  // namespace orvel::agent
