// What the pass takes from the sensor rows (sensors_file.h, or the hwmon
// layer in its place): processor package power, fan speeds, the list of
// temperatures and the hint shown when no sensor gives anything.
#pragma once

#include <string>
#include <vector>

#include "agent/metrics/sensors_file.h"

namespace orvel::agent {

struct TempReading {
  std::string group;  // "CPU", "CPU 2", "Placă de bază", "Placă (ACPI)", a GPU's name
  std::string label;  // the sensor's name
  double value = 0;   // C
  double crit = 0;    // critical temperature in C; 0 = none known
  int sock = -1;      // processor package index for processor entries, -1 for the others
};

struct FanReading {
  std::string label;
  double rpm = 0;
};

// Sum of the "Cpu" / "Power" / "Package" rows above 0 W (one per package);
// NaN when there is none.
double cpu_package_power(const std::vector<SensorRow>& rows);

// The "Fan" rows above 0 rpm, in row order: a stopped fan is not listed.
std::vector<FanReading> collect_fans(const std::vector<SensorRow>& rows);

// "" when there is at least one row, else a hint that tells where processor
// temperatures come from on Linux.
std::string temps_note(const std::vector<SensorRow>& rows);

// The "Temperature" rows within -40..150 C in row order (processors, board,
// GPUs other than NVIDIA's, which NVML lists), then `zones` (the thermal
// zones). `package_count` is the number of processor packages the machine
// has; a row naming a package beyond it gets sock 0.
std::vector<TempReading> collect_temps(const std::vector<SensorRow>& rows, int package_count,
                                       const std::vector<TempReading>& zones);

}  // namespace orvel::agent
