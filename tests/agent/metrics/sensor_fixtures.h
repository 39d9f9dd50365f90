// Sensor trees shared by the tests of the hwmon, RAPL and sensor-source
// readers: hwmon chips, a desktop with several of them, a RAPL tree, and a
// short text for each row read.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "agent/metrics/other_gpus.h"
#include "agent/metrics/sensors_file.h"
#include "tests/agent/fixture_tree.h"

namespace orvel::agent {

// A chip of the hwmon class under `device` (a live path below /sys/devices).
inline std::vector<FixtureEntry> chip(const std::string& hwmon, const std::string& device, const std::string& name,
                                      const std::vector<std::pair<std::string, std::string>>& files) {
  std::string dir = device + "/hwmon/" + hwmon;
  std::vector<FixtureEntry> out = {link("/sys/class/hwmon/" + hwmon, "../.." + dir.substr(4)),
                                   link(dir + "/device", "../.."), file(dir + "/name", name + "\n")};
  for (const auto& [f, v] : files) out.push_back(file(dir + "/" + f, v + "\n"));
  return out;
}

inline std::vector<FixtureEntry> join(std::vector<std::vector<FixtureEntry>> parts) {
  std::vector<FixtureEntry> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<std::string> describe(const std::vector<SensorRow>& rows) {
  std::vector<std::string> out;
  for (const SensorRow& r : rows) {
    char value[32];
    std::snprintf(value, sizeof value, "%g", r.value);
    out.push_back(r.hw_type + "#" + std::to_string(r.hw_index) + " " + r.hw_name + " " + r.sensor_type + " " +
                  r.sensor_name + "=" + value + (r.crit > 0 ? " crit" + std::to_string(int(r.crit)) : ""));
  }
  return out;
}

inline std::vector<FixtureEntry> intel_desktop() {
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

inline std::vector<DxgiAdapter> radeon() {
  DxgiAdapter a;
  a.name = "AMD Radeon RX 6800";
  a.vendor_id = 0x1002;
  a.pci_address = "0000:03:00.0";
  return {a};
}

inline const std::string kRapl = "/sys/devices/virtual/powercap/intel-rapl";

inline std::vector<FixtureEntry> rapl_tree(const std::string& energy_uj) {
  return {
      link("/sys/class/powercap/intel-rapl:0", "../../devices/virtual/powercap/intel-rapl/intel-rapl:0"),
      file(kRapl + "/intel-rapl:0/name", "package-0\n"),
      file(kRapl + "/intel-rapl:0/energy_uj", energy_uj),
      file(kRapl + "/intel-rapl:0/max_energy_range_uj", "1000000000\n"),
      link("/sys/class/powercap/intel-rapl:0:0",
           "../../devices/virtual/powercap/intel-rapl/intel-rapl:0/intel-rapl:0:0"),
      file(kRapl + "/intel-rapl:0/intel-rapl:0:0/name", "core\n"),
      file(kRapl + "/intel-rapl:0/intel-rapl:0:0/energy_uj", "5\n"),
      link("/sys/class/powercap/intel-rapl:1", "../../devices/virtual/powercap/intel-rapl/intel-rapl:1"),
      file(kRapl + "/intel-rapl:1/name", "psys\n"),
      file(kRapl + "/intel-rapl:1/energy_uj", "5\n"),
  };
}

}  // namespace orvel::agent
