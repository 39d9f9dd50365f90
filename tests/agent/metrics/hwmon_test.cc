#include "agent/metrics/hwmon.h"

#include <gtest/gtest.h>

#include <cmath>

#include "agent/metrics/rapl.h"
#include "agent/metrics/sensor_readings.h"
#include "agent/metrics/sensors.h"
#include "agent/metrics/thermal_zones.h"
#include "tests/agent/fixture_tree.h"

namespace orvel::agent {
namespace {

// A chip of the hwmon class under `device` (a live path below /sys/devices).
std::vector<FixtureEntry> chip(const std::string& hwmon, const std::string& device, const std::string& name,
                               const std::vector<std::pair<std::string, std::string>>& files) {
  std::string dir = device + "/hwmon/" + hwmon;
  std::vector<FixtureEntry> out = {link("/sys/class/hwmon/" + hwmon, "../.." + dir.substr(4)),
                                   link(dir + "/device", "../.."), file(dir + "/name", name + "\n")};
  for (const auto& [f, v] : files) out.push_back(file(dir + "/" + f, v + "\n"));
  return out;
}

std::vector<FixtureEntry> join(std::vector<std::vector<FixtureEntry>> parts) {
  std::vector<FixtureEntry> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::string> describe(const std::vector<SensorRow>& rows) {
  std::vector<std::string> out;
  for (const SensorRow& r : rows) {
    char value[32];
    std::snprintf(value, sizeof value, "%g", r.value);
    out.push_back(r.hw_type + "#" + std::to_string(r.hw_index) + " " + r.hw_name + " " + r.sensor_type + " " +
                  r.sensor_name + "=" + value + (r.crit > 0 ? " crit" + std::to_string(int(r.crit)) : ""));
  }
  return out;
}

std::vector<FixtureEntry> intel_desktop() {
  return join({
      // Two packages; hwmon numbers do not follow the package order.
      chip("hwmon0", "/sys/devices/platform/coretemp.1", "coretemp",
           {{"temp1_label", "Package id 1"}, {"temp1_input", "61000"}, {"temp1_crit", "100000"},
            {"temp2_label", "Core 0"}, {"temp2_input", "58000"}, {"temp2_crit", "100000"}}),
      chip("hwmon1", "/sys/devices/platform/coretemp.0", "coretemp",
           {{"temp1_label", "Package id 0"}, {"temp1_input", "55000"}, {"temp1_crit", "105000"},
            {"temp2_label", "Core 0"}, {"temp2_input", "54000"},
            {"temp10_label", "Core 8"}, {"temp10_input", "53000"}, {"temp10_crit", "20000"}}),
      // A SuperIO chip: a labelled temperature, a running and a stopped fan.
      chip("hwmon2", "/sys/devices/platform/nct6775.656", "nct6798",
           {{"temp1_label", "SYSTIN"}, {"temp1_input", "35000"}, {"fan1_input", "1200"},
            {"fan2_label", "CPU Fan"}, {"fan2_input", "0"}}),
      chip("hwmon3", "/sys/devices/pci0000:00/0000:03:00.0", "amdgpu",
           {{"temp1_label", "edge"}, {"temp1_input", "48000"}, {"temp1_crit", "100000"}}),
      // Listed by their own collectors.
      chip("hwmon4", "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme",
           {{"temp1_input", "45850"}}),
      chip("hwmon5", "/sys/devices/virtual/thermal/thermal_zone0", "acpitz", {{"temp1_input", "27800"}}),
      // A broken driver: the file cannot be read.
      chip("hwmon6", "/sys/devices/platform/it87.2576", "it8688", {{"temp1_input/x", ""}}),
  });
}

std::vector<DxgiAdapter> radeon() {
  DxgiAdapter a;
  a.name = "AMD Radeon RX 6800";
  a.vendor_id = 0x1002;
  a.pci_address = "0000:03:00.0";
  return {a};
}

TEST(Hwmon, MapsChipsToSensorRows) {
  FixtureTree tree(intel_desktop());
  HwmonSensors hwmon(tree.roots(), radeon());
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
  EXPECT_TRUE(hwmon.read(30).empty());
  EXPECT_EQ(hwmon.read(HwmonSensors::kRediscover_s).size(), 1u);
}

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
  std::vector<TempReading> zones = read_thermal_zones(tree.roots());
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0].group, "Placă (ACPI)");
  EXPECT_EQ(zones[0].label, "acpitz");
  EXPECT_DOUBLE_EQ(zones[0].value, 27.8);
  EXPECT_EQ(zones[0].sock, -1);
}

const std::string kRapl = "/sys/devices/virtual/powercap/intel-rapl";

std::vector<FixtureEntry> rapl_tree(const std::string& energy_uj) {
  return {
      link("/sys/class/powercap/intel-rapl:0", "../../devices/virtual/powercap/intel-rapl/intel-rapl:0"),
      file(kRapl + "/intel-rapl:0/name", "package-0\n"),
      file(kRapl + "/intel-rapl:0/energy_uj", energy_uj),
      file(kRapl + "/intel-rapl:0/max_energy_range_uj", "1000000000\n"),
      link("/sys/class/powercap/intel-rapl:0:0", "../../devices/virtual/powercap/intel-rapl/intel-rapl:0/intel-rapl:0:0"),
      file(kRapl + "/intel-rapl:0/intel-rapl:0:0/name", "core\n"),
      file(kRapl + "/intel-rapl:0/intel-rapl:0:0/energy_uj", "5\n"),
      link("/sys/class/powercap/intel-rapl:1", "../../devices/virtual/powercap/intel-rapl/intel-rapl:1"),
      file(kRapl + "/intel-rapl:1/name", "psys\n"),
      file(kRapl + "/intel-rapl:1/energy_uj", "5\n"),
  };
}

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
  EXPECT_LT(rapl_energy_delta_uj(90, 5, 0), 0);    // no range known: cannot tell
  EXPECT_LT(rapl_energy_delta_uj(190, 5, 100), 0);  // beyond the range: not one counter
}

TEST(Rapl, UnreadableCounterGivesNoPower) {
  FixtureTree tree(rapl_tree(""));  // root-only since Linux 5.10: an empty read
  RaplPower rapl(tree.roots());
  EXPECT_TRUE(rapl.read(0).empty());
  EXPECT_TRUE(rapl.read(1).empty());
}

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

}  // namespace
}  // namespace orvel::agent

namespace orvel::agent {
namespace {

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
