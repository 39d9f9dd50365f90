// /proc/diskstats: the kernel's cumulative I/O counters per block device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::agent {

struct DiskCounters {
  std::string name;         // kernel name: "sda", "nvme0n1", "sda1"
  uint64_t reads = 0;       // completed read operations
  uint64_t read_bytes = 0;  // sectors read x 512 (always 512-byte sectors)
  uint64_t writes = 0;
  uint64_t written_bytes = 0;
  double busy_s = 0;        // io_ticks: time with I/O in flight
};

// One entry per line with at least the 11 classic counter fields (newer
// kernels add discard and flush fields, which are ignored); other lines are
// skipped.
std::vector<DiskCounters> parse_diskstats(std::string_view text);

}  // namespace orvel::agent
