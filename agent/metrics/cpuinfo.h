// /proc/cpuinfo: the processor name and, where cpufreq is missing (virtual
// machines), the per-CPU clock. Reading it costs about 80 µs on 8 CPUs and
// grows with the CPU count, so the per-pass clock prefers cpufreq.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::agent {

struct CpuInfo {
  std::string model_name;                     // "model name" of the first processor; "" when absent (non-x86)
  std::vector<std::pair<int, double>> mhz;    // {"processor", "cpu MHz"} for each block that has both
  std::vector<int> processors;                // every "processor" number, in text order
};

CpuInfo parse_cpuinfo(std::string_view text);

// Large enough for the cpuinfo of a machine with thousands of CPUs.
inline constexpr size_t kMaxCpuinfoBytes = 16u << 20;

}  // namespace orvel::agent
