// What the guard reads from one sampling pass. The pass resets it, then fills
// in what it measured; a value it could not measure keeps its reset value.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace orvel::agent {

struct GuardFilesystem {
  std::string mount;
  double used_pct = std::numeric_limits<double>::quiet_NaN();
};

struct GuardInputs {
  double cpu_temp = std::numeric_limits<double>::quiet_NaN();   // hottest processor package
  double gpu_temp = std::numeric_limits<double>::quiet_NaN();   // hottest GPU
  double disk_temp = std::numeric_limits<double>::quiet_NaN();  // hottest disk
  double cpu_temp_crit = 95;  // critical temperature of the hottest package
  std::string disk_name;      // the disk that gave disk_temp
  uint64_t mem_total = 0;     // bytes
  uint64_t mem_avail = 0;     // bytes
  std::vector<GuardFilesystem> filesystems;  // disk then volume order
};

}  // namespace orvel::agent
