// The kernel's load averages over 1, 5 and 15 minutes (/proc/loadavg):
// runnable plus uninterruptible tasks, smoothed.
#pragma once

#include <array>
#include <string_view>

#include "agent/metrics/roots.h"

namespace orvel::agent {

// NaN where unknown.
using LoadAverages = std::array<double, 3>;

// The first three fields of "0.21 0.37 0.39 1/719 19737"; all three NaN when
// the text does not begin with three numbers.
LoadAverages parse_loadavg(std::string_view text);
LoadAverages read_loadavg(const Roots& roots);

}  // namespace orvel::agent
