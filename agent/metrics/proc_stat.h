// Busy and total time per logical CPU from the cpuN lines of /proc/stat.
// The counters are cumulative since boot; the sampling pass turns two
// readings into loads, matching CPUs by `cpu` (offline CPUs are absent, so
// positions shift when one goes offline).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/metrics/roots.h"

namespace orvel::agent {

// Times in clock ticks (USER_HZ); only ratios of them are used, so no
// scaling to seconds.
struct CpuTimes {
  int cpu = 0;         // N of the cpuN line
  uint64_t busy = 0;   // total - (idle + iowait)
  uint64_t total = 0;  // user+nice+system+idle+iowait+irq+softirq+steal
};

// One entry per well-formed cpuN line, ascending by N; the aggregate "cpu"
// line is skipped. guest and guest_nice are already part of user and nice,
// so they are not added again.
std::vector<CpuTimes> parse_proc_stat(std::string_view text);

// Empty when /proc/stat cannot be read.
std::vector<CpuTimes> collect_cpu_times(const Roots& roots);

}  // namespace orvel::agent
