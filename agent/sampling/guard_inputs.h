// What the guard reads after each sampling pass: the temperatures it holds
// against their limits, memory, and the use of every file system.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel::agent {

struct FilesystemUse {
  std::string mount;
  double used_pct = NAN;  // as df shows it
};

struct GuardInputs {
  double cpu_temp = NAN;       // hottest processor package
  double gpu_temp = NAN;       // hottest NVIDIA or discrete other GPU
  double disk_temp = NAN;      // hottest disk; the first one wins a tie
  double cpu_temp_crit = 95;   // the pass sets the package's value, or 100
  std::string disk_name;       // the disk that gave disk_temp
  uint64_t mem_total = 0;      // bytes
  uint64_t mem_avail = 0;      // bytes
  std::vector<FilesystemUse> filesystems;  // every volume with a size, disk then volume order
  // Every mount point found mounted this pass; none when unknown.
  std::optional<std::vector<std::string>> mount_points;
};

}  // namespace orvel::agent
