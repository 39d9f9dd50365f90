// The sensor file /var/lib/Orvel/sensors.tsv, written by a sensor service
// outside the agent, read here in its defined format:
//
//   #orvel-sensors<TAB>any text<TAB>Unix seconds of writing
//   hw_type<TAB>hw_index<TAB>hw_name<TAB>sensor_type<TAB>sensor_name<TAB>value[<TAB>ignored...]
//
// Lines end in LF; a CR before it stays in the last field, where number
// parsing stops at it. Rows count only after a header whose time lies less
// than 15 s from the agent's clock (either way): a stopped writer or a
// wrong clock gives no rows. A byte-order mark before the tag makes the
// header unrecognised. The agent never writes, creates or locks the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/metrics/roots.h"

namespace orvel::agent {

struct SensorRow {
  std::string hw_type;      // "Cpu", "Motherboard", "SuperIO", "GpuAmd" ...
  int hw_index = 0;         // processor package for "Cpu" rows
  std::string hw_name;
  std::string sensor_type;  // "Temperature" (C), "Power" (W), "Fan" (rpm) ...
  std::string sensor_name;  // "Package id 0", "Core 3", "Package", "fan2"
  double value = 0;
  double crit = 0;          // critical temperature in C; 0 = none known (the file carries none)
};

inline constexpr double kSensorFileMaxAge_s = 15;
// The file is read up to this size; a larger one is cut there.
inline constexpr size_t kMaxSensorFileBytes = 1 << 20;

// The rows of a file's text, as seen at `now_unix` (wall-clock seconds).
std::vector<SensorRow> parse_sensors_tsv(std::string_view text, int64_t now_unix);

// Reads and parses the file under `roots`; no rows when it is missing.
std::vector<SensorRow> read_sensors_file(const Roots& roots, int64_t now_unix);

}  // namespace orvel::agent
