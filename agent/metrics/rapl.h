// Processor package power from the RAPL energy counters of the powercap
// class (/sys/class/powercap/intel-rapl:N named "package-N"; AMD processors
// use the same class). Power is the energy difference over the time between
// two readings, so the first reading gives none; the counter wraps at
// max_energy_range_uj. Sub-zones (core, uncore, dram) and "psys" are not
// packages. Since Linux 5.10 energy_uj is readable by root only: an agent
// run by another user has no package power.
//
// One thread uses a RaplPower.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/metrics/roots.h"
#include "agent/metrics/sensors_file.h"

namespace orvel::agent {

// Energy used between two readings of a counter that wraps after
// `max_range_uj`; 0 range means it never wraps. Negative when the readings
// cannot be from one counter (the second beyond the range).
double rapl_energy_delta_uj(uint64_t before_uj, uint64_t after_uj, uint64_t max_range_uj);

class RaplPower {
 public:
  static constexpr double kRediscover_s = 60;
  // A longer gap between readings would average over a stale interval.
  static constexpr double kMaxGap_s = 10;

  explicit RaplPower(Roots roots);

  // One "Cpu" / "Power" / "Package" row per package whose counter was read
  // now and before; `now_s` is steady-clock seconds.
  std::vector<SensorRow> read(double now_s);

 private:
  struct Zone {
    std::string energy_path;  // live path of energy_uj
    int package = 0;
    uint64_t max_range_uj = 0;
    bool have_last = false;
    uint64_t last_uj = 0;
    double last_s = 0;
  };

  void discover();

  Roots roots_;
  std::vector<Zone> zones_;
  bool discovered_ = false;
  double discovered_at_s_ = 0;
};

}  // namespace orvel::agent
