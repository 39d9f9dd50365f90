// Run statistics of one unit: an SM of the run GPU or a CPU thread.
#pragma once

#include <cstdint>
#include <string>

namespace orvel::tester {

struct SmStat {
  uint64_t mismatch = 0;     // mismatching results attributed to the unit
  int crash = 0;             // crashes attributed to the unit
  double first_t = -1;       // seconds since the run start of the first incident
  double last_t = -1;        // ... and of the last
  double first_temp = -1;    // run GPU readings at the first incident (SMs only)
  double first_clk = -1;
  double first_power = -1;
  std::string first_step;    // label of the step of the first incident
  int events = 0;            // number of incidents
};

}  // namespace orvel::tester
