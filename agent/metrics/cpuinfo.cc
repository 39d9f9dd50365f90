#include "agent/metrics/cpuinfo.h"

#include "agent/metrics/sys_text.h"
#include "common/base/text.h"

namespace orvel::agent {

// Read every pass on machines without cpufreq, so the lines are looked at
// in place rather than copied.
CpuInfo parse_cpuinfo(std::string_view text) {
  CpuInfo info;
  int processor = -1;  // the block being read
  int blocks = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = trim_view(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    if (key == "processor") {
      ++blocks;
      auto n = parse_u64(value);
      processor = n && *n <= 65535 ? static_cast<int>(*n) : -1;
      if (processor >= 0) info.processors.push_back(processor);
    } else if (key == "model name" && blocks <= 1) {
      info.model_name = trim(value);
    } else if (key == "cpu MHz" && processor >= 0) {
      if (auto mhz = parse_decimal(value)) info.mhz.push_back({processor, *mhz});
    }
  }
  return info;
}

}  // namespace orvel::agent
