/*
 * Reduces the sensor rows to what a pass reports: the summed package power, running fans, and a
 * hint when there are no rows at all. Temperatures are grouped by processor package, board or
 * non-NVIDIA GPU, with the thermal zones appended after them.
 */
#include "agent/metrics/sensor_readings.h"

#include <algorithm>

#include "agent/metrics/no_value.h"

namespace orvel::agent {
namespace {

constexpr double kMinTemp_c = -40;   // exclusive
constexpr double kMaxTemp_c = 150;   // exclusive
constexpr double kMinCpuTemp_c = 1;  // below: a sensor that is not wired

constexpr const char* kTempsNote =
    "Nu găsesc senzori de temperatură pentru procesor. Încarcă driverul de senzori al nucleului "
    "(coretemp la Intel, k10temp la AMD, de exemplu cu „sudo modprobe coretemp”); într-o mașină "
    "virtuală nu există.";

bool is_other_gpu_type(const std::string& hw_type) {
  // Any hw_type beginning with "Gpu" counts, except "GpuNvidia".
  return hw_type.rfind("Gpu", 0) == 0 && hw_type != "GpuNvidia";
}

}  // namespace

double cpu_package_power(const std::vector<SensorRow>& rows) {
  double sum = 0;
  bool any = false;
  for (const SensorRow& r : rows) {
    // The test r.value > 0 also rejects NaN, which fails every comparison.
    if (r.hw_type == "Cpu" && r.sensor_type == "Power" && r.sensor_name == "Package" && r.value > 0) {
      sum += r.value;
      any = true;
    }
  }
  return any ? sum : kNoValue;
}

std::vector<FanReading> collect_fans(const std::vector<SensorRow>& rows) {
  std::vector<FanReading> out;
  for (const SensorRow& r : rows)
    if (r.sensor_type == "Fan" && r.value > 0) out.push_back({r.sensor_name, r.value});
  return out;
}

std::string temps_note(const std::vector<SensorRow>& rows) { return rows.empty() ? kTempsNote : ""; }

std::vector<TempReading> collect_temps(const std::vector<SensorRow>& rows, int package_count,
                                       const std::vector<TempReading>& zones) {
  long long cpu_hw = 0;  // 1 + the largest package index; hw_index may be INT_MAX
  for (const SensorRow& r : rows)
    if (r.hw_type == "Cpu") cpu_hw = std::max(cpu_hw, static_cast<long long>(r.hw_index) + 1);

  std::vector<TempReading> out;
  for (const SensorRow& r : rows) {
    double v = r.value;
    // The negated range test drops NaN readings as well.
    if (r.sensor_type != "Temperature" || !(v > kMinTemp_c && v < kMaxTemp_c)) continue;
    if (r.hw_type == "Cpu") {
      // Rows named with "Distance" and readings under 1 C are left out of the processor
      // temperatures.
      if (r.sensor_name.find("Distance") != std::string::npos || v < kMinCpuTemp_c) continue;
      // With one package the group is "CPU"; otherwise index 1 becomes "CPU 2".
      std::string group = cpu_hw < 2 ? "CPU" : "CPU " + std::to_string(static_cast<long long>(r.hw_index) + 1);
      // An index outside 0..package_count-1 falls back to package 0.
      int sock = r.hw_index >= 0 && r.hw_index < package_count ? r.hw_index : 0;
      out.push_back({std::move(group), r.sensor_name, v, r.crit, sock});
    } else if (r.hw_type == "Motherboard" || r.hw_type == "SuperIO") {
      out.push_back({"Placă de bază", r.sensor_name, v, r.crit, -1});
    } else if (is_other_gpu_type(r.hw_type)) {
      out.push_back({r.hw_name, r.sensor_name, v, r.crit, -1});
    }
  }
  // Zone readings go after all sensor rows, unchanged.
  out.insert(out.end(), zones.begin(), zones.end());
  return out;
}

}  // namespace orvel::agent
