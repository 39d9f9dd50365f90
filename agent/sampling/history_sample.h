// One sampler pass as the history keeps it: eleven doubles, NaN when
// unknown, in the order of the history arrays.
#pragma once

#include <cmath>

namespace orvel::agent {

struct HistorySample {
  double t = NAN;  // wall-clock Unix seconds at the end of the pass
  double cpu = NAN;
  double cpu_temp = NAN;
  double gpu = NAN;
  double gpu_temp = NAN;
  double ram = NAN;
  double cpu_w = NAN;
  double gpu_w = NAN;
  double wall_w = NAN;
  double net_rx = NAN;  // bytes per second
  double net_tx = NAN;
};

}  // namespace orvel::agent
