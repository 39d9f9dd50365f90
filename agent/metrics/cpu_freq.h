// The current clock of each logical CPU in MHz: cpufreq's scaling_cur_freq,
// else the "cpu MHz" of /proc/cpuinfo (virtual machines have no cpufreq).
#pragma once

#include <vector>

#include "agent/metrics/roots.h"

namespace orvel::agent {

// One value per CPU number in `cpus`, in the same order (the pass hands in
// the CPUs of its collect_cpu_times reading); NaN when neither source knows.
// /proc/cpuinfo is read only when some CPU has no cpufreq value.
std::vector<double> collect_cpu_freqs(const Roots& roots, const std::vector<int>& cpus);

}  // namespace orvel::agent
