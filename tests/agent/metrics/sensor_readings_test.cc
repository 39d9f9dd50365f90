/*
 * Tests how raw sensor rows become the readings shown. collect_temps groups and filters
 * temperature rows and then appends the thermal-zone readings it is given. cpu_package_power picks
 * the package power, collect_fans drops stopped fans, and temps_note explains an empty row list.
 */
#include "agent/metrics/sensor_readings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvel::agent {
namespace {

// The trailing 0 is crit; the test that needs a critical value sets it afterwards.
SensorRow row(const char* hw_type, int index, const char* hw_name, const char* type, const char* name, double v) {
  return {hw_type, index, hw_name, type, name, v, 0};
}

// Flattens each reading to group/label/socket, so a whole list compares in one expectation.
std::vector<std::string> groups(const std::vector<TempReading>& t) {
  std::vector<std::string> out;
  for (const TempReading& r : t) out.push_back(r.group + "/" + r.label + "/" + std::to_string(r.sock));
  return out;
}

// With two packages, Cpu index n is grouped as "CPU n+1" (index 3 gives "CPU 4"). With one package
// the group is plain "CPU".
TEST(SensorReadings, ProcessorGroupsFollowThePackageCount) {
  std::vector<SensorRow> two = {row("Cpu", 0, "", "Temperature", "Package", 50),
                                row("Cpu", 1, "", "Temperature", "Package", 60),
                                row("Cpu", 3, "", "Temperature", "Core 0", 40)};
  EXPECT_EQ(groups(collect_temps(two, 2, {})),
            (std::vector<std::string>{"CPU 1/Package/0", "CPU 2/Package/1", "CPU 4/Core 0/0"}));
  std::vector<SensorRow> one = {row("Cpu", 0, "", "Temperature", "Package", 50)};
  EXPECT_EQ(groups(collect_temps(one, 1, {})), (std::vector<std::string>{"CPU/Package/0"}));
}

TEST(SensorReadings, TemperatureRowsAreFilteredByKindAndRange) {
  std::vector<SensorRow> rows = {
      row("Cpu", 0, "", "Temperature", "Distance to TjMax", 30),  // skipped
      row("Cpu", 0, "", "Temperature", "Core 1", 0.5),             // a processor at 0.5 C: no sensor
      row("Motherboard", 0, "", "Temperature", "System", 0.5),     // a board at 0.5 C is kept
      row("SuperIO", 0, "nct", "Temperature", "CPUTIN", 150),      // 150 is out
      row("SuperIO", 0, "nct", "Temperature", "AUXTIN", -40),      // -40 is out
      row("SuperIO", 0, "nct", "Temperature", "SYSTIN", 149.9),
      row("GpuAmd", 0, "AMD Radeon RX 6800", "Temperature", "edge", 55),
      row("GpuNvidia", 0, "RTX", "Temperature", "GPU Core", 60),  // NVML lists NVIDIA
      row("Storage", 0, "SSD", "Temperature", "Composite", 40),
      row("Cpu", 0, "", "Load", "Total", 70),
      row("Cpu", 0, "", "Temperature", "NaN", NAN),
  };
  // Zone readings come after all row readings, as the last expected entry shows. Board and SuperIO
  // rows both land in one board group with socket -1.
  TempReading zone{"Placă (ACPI)", "acpitz", 27.8, 0, -1};
  // Dropped: the TjMax distance, a processor at 0.5, 150 and -40, NVIDIA (NVML lists it), storage,
  // load rows and NaN. 149.9 and a board at 0.5 are kept.
  EXPECT_EQ(groups(collect_temps(rows, 1, {zone})),
            (std::vector<std::string>{"Placă de bază/System/-1", "Placă de bază/SYSTIN/-1",
                                      "AMD Radeon RX 6800/edge/-1", "Placă (ACPI)/acpitz/-1"}));
}

TEST(SensorReadings, CriticalValuesPassThrough) {
  SensorRow r = row("Cpu", 0, "coretemp", "Temperature", "Package id 0", 70);
  r.crit = 100;
  std::vector<TempReading> t = collect_temps({r}, 1, {});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].crit, 100);
}

// Package power is read from the Cpu 0 Package row, and a list with only Cores power gives NaN. A
// fan at 0 rpm is dropped. temps_note is empty as soon as any row exists, and with none it names
// coretemp.
TEST(SensorReadings, PowerFansAndNote) {
  std::vector<SensorRow> rows = {
      row("Cpu", 0, "", "Power", "Package", 35.2), row("Cpu", 1, "", "Power", "Package", 0),
      row("Cpu", 0, "", "Power", "Cores", 20),     row("SuperIO", 0, "", "Fan", "CPU Fan", 1200),
      row("SuperIO", 0, "", "Fan", "Case Fan", 0),
  };
  EXPECT_DOUBLE_EQ(cpu_package_power(rows), 35.2);
  EXPECT_TRUE(std::isnan(cpu_package_power({row("Cpu", 0, "", "Power", "Cores", 20)})));
  std::vector<FanReading> fans = collect_fans(rows);
  ASSERT_EQ(fans.size(), 1u);
  EXPECT_EQ(fans[0].label, "CPU Fan");
  EXPECT_EQ(fans[0].rpm, 1200);
  EXPECT_EQ(temps_note(rows), "");
  EXPECT_EQ(temps_note({row("SuperIO", 0, "", "Fan", "Case Fan", 0)}), "");  // any row at all
  EXPECT_NE(temps_note({}).find("coretemp"), std::string::npos);
}

}  // namespace
}  // namespace orvel::agent
