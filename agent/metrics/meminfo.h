// Physical memory, page cache and swap from /proc/meminfo.
#pragma once

#include <cstdint>
#include <string_view>

#include "agent/metrics/roots.h"

namespace orvel::agent {

// Bytes; 0 when unknown.
struct MemInfo {
  uint64_t total = 0;       // MemTotal
  uint64_t avail = 0;       // MemAvailable; MemFree + Buffers + Cached on kernels without it
  uint64_t used = 0;        // total - avail
  uint64_t cached = 0;      // Cached: the page cache (Buffers and SReclaimable not added)
  uint64_t free = 0;        // the same as avail, so the page's stacked bar adds up
  uint64_t swap_total = 0;  // SwapTotal
  uint64_t swap_used = 0;   // SwapTotal - SwapFree
};

MemInfo parse_meminfo(std::string_view text);

// All zero when /proc/meminfo cannot be read.
MemInfo collect_memory(const Roots& roots);

}  // namespace orvel::agent
