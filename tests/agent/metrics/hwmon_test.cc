/*
 * Tests HwmonSensors on fixture sysfs trees. Each test builds a FixtureTree and hands its roots
 * and a second argument (radeon() or empty) to HwmonSensors. It then calls read with a time in
 * seconds and compares the returned rows, directly or through describe. The tests cover how chips
 * map to numbered, typed rows, which duplicate CPU readings are dropped, and how the time argument
 * paces slow chips and rediscovery.
 */
#include "agent/metrics/hwmon.h"

#include <gtest/gtest.h>

#include "tests/agent/fixture_tree.h"
#include "tests/agent/metrics/sensor_fixtures.h"

namespace orvel::agent {
namespace {

TEST(Hwmon, MapsChipsToSensorRows) {
  FixtureTree tree(intel_desktop());
  HwmonSensors hwmon(tree.roots(), radeon());
  // Core 8 (temp10) comes after Core 0 (temp2) because channels sort by number, not as text. A fan
  // reading 0 is still listed, and the unlabeled fan1 is named after its chip.
  EXPECT_EQ(describe(hwmon.read(0)), (std::vector<std::string>{
                                         "Cpu#1 coretemp Temperature Package id 1=61 crit100",
                                         "Cpu#1 coretemp Temperature Core 0=58 crit100",
                                         "Cpu#0 coretemp Temperature Package id 0=55 crit105",
                                         "Cpu#0 coretemp Temperature Core 0=54",
                                         "Cpu#0 coretemp Temperature Core 8=53",  // temp10 after temp2
                                         "SuperIO#0 nct6798 Temperature SYSTIN=35",
                                         "SuperIO#0 nct6798 Fan nct6798 fan1=1200",
                                         "SuperIO#0 nct6798 Fan CPU Fan=0",
                                         "GpuAmd#0 AMD Radeon RX 6800 Temperature edge=48 crit100",
                                     }));
}

TEST(Hwmon, TctlIsLeftOutWhenTdieExists) {
  FixtureTree tree(join({
      chip("hwmon0", "/sys/devices/pci0000:00/0000:00:19.3", "k10temp",
           {{"temp1_label", "Tctl"}, {"temp1_input", "60000"}}),
      chip("hwmon1", "/sys/devices/pci0000:00/0000:00:18.3", "k10temp",
           {{"temp1_label", "Tctl"}, {"temp1_input", "77000"}, {"temp2_label", "Tdie"}, {"temp2_input", "50000"},
            {"temp3_label", "Tccd1"}, {"temp3_input", "48000"}}),
  }));
  // hwmon1 at 00:18.3 becomes Cpu#0, and its Tctl (77000) is dropped because it also has a Tdie.
  // hwmon0 keeps its Tctl because it has no Tdie. Inputs are millidegrees, so 50000 reads as 50.
  HwmonSensors hwmon(tree.roots(), {});
  // Packages follow the PCI addresses: 00:18.3 first.
  EXPECT_EQ(describe(hwmon.read(0)), (std::vector<std::string>{
                                         "Cpu#1 k10temp Temperature Tctl=60",
                                         "Cpu#0 k10temp Temperature Tdie=50",
                                         "Cpu#0 k10temp Temperature Tccd1=48",
                                     }));
}

TEST(Hwmon, EmbeddedControllerChipsAreReadEveryFewSeconds) {
  FixtureTree tree(chip("hwmon0", "/sys/devices/platform/thinkpad_hwmon", "thinkpad", {{"fan1_input", "2000"}}));
  HwmonSensors hwmon(tree.roots(), {});
  // The read at t=10 samples the chip. At t=11, still inside the interval, the old 2000 is
  // returned. The file is read again only at 10 + kSlowChipInterval_s.
  EXPECT_EQ(hwmon.read(10)[0].value, 2000);
  tree.add(file("/sys/devices/platform/thinkpad_hwmon/hwmon/hwmon0/fan1_input", "2500\n"));
  EXPECT_EQ(hwmon.read(11)[0].value, 2000);
  EXPECT_EQ(hwmon.read(10 + HwmonSensors::kSlowChipInterval_s)[0].value, 2500);
}

TEST(Hwmon, ChipsThatLoadLateAreFoundAtTheNextDiscovery) {
  FixtureTree tree;
  tree.add_folder("/sys/class/hwmon");
  HwmonSensors hwmon(tree.roots(), {});
  EXPECT_TRUE(hwmon.read(0).empty());
  for (const auto& e : chip("hwmon0", "/sys/devices/platform/coretemp.0", "coretemp", {{"temp1_input", "40000"}}))
    tree.add(e);
  // The test relies on 30 being below kRediscover_s, so the empty chip list found at time 0 still
  // holds. The new chip only appears once read reaches kRediscover_s.
  EXPECT_TRUE(hwmon.read(30).empty());
  EXPECT_EQ(hwmon.read(HwmonSensors::kRediscover_s).size(), 1u);
}

}  // namespace
}  // namespace orvel::agent
