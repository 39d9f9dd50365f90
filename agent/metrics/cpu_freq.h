// The current clock of each logical CPU in MHz: cpufreq's scaling_cur_freq,
// else the "cpu MHz" of /proc/cpuinfo (virtual machines have no cpufreq).
#pragma once

#include <set>
#include <vector>

#include "agent/metrics/roots.h"

namespace orvel::agent {

// For the pass every second. A CPU without cpufreq at its first reading is
// remembered and only looked up in /proc/cpuinfo from then on: probing its
// missing sysfs files again costs a failed open each second for nothing.
// One thread uses a reader.
class CpuFreqReader {
 public:
  explicit CpuFreqReader(Roots roots);

  // One value per CPU number in `cpus`, in the same order (the pass hands in
  // the CPUs of its collect_cpu_times reading); NaN when neither source
  // knows. /proc/cpuinfo is read once, and only when some CPU has no
  // cpufreq value.
  std::vector<double> read(const std::vector<int>& cpus);

 private:
  Roots roots_;
  std::set<int> without_cpufreq_;
};

// A single reading, as CpuFreqReader's first.
std::vector<double> collect_cpu_freqs(const Roots& roots, const std::vector<int>& cpus);

}  // namespace orvel::agent
