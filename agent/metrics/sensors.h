// Where the pass gets its sensor rows: the sensor file when it gives any
// fresh row (its defined source), else the agent's own hwmon and RAPL
// readings. The rows are read at most every 0.5 s; callers within that time
// share one reading.
//
// One thread (the sampler's) uses a SensorSource.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/metrics/hwmon.h"
#include "agent/metrics/other_gpus.h"
#include "agent/metrics/rapl.h"
#include "agent/metrics/roots.h"
#include "agent/metrics/sensors_file.h"

namespace orvel::agent {

class SensorSource {
 public:
  static constexpr double kShareReading_s = 0.5;

  // `gpus`: the graphics cards found at start, which name GPU sensors.
  SensorSource(Roots roots, std::vector<DxgiAdapter> gpus);

  // `now_s` is steady-clock seconds, `now_unix` wall-clock seconds (the
  // sensor file's header is checked against it).
  std::vector<SensorRow> rows(double now_s, int64_t now_unix);

  // Whether the last reading came from the sensor file.
  bool rows_from_file() const { return from_file_; }

 private:
  Roots roots_;
  HwmonSensors hwmon_;
  RaplPower rapl_;
  bool have_reading_ = false;
  double read_at_s_ = 0;
  bool from_file_ = false;
  std::vector<SensorRow> cache_;
};

}  // namespace orvel::agent
