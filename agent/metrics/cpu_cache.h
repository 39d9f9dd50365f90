// The processor's cache summary ("L1d 384 KB · L2 16 MB · L3 300 MB") from
// the per-CPU cache folders of sysfs
// (/sys/devices/system/cpu/cpuN/cache/indexM/{level,type,size,id,shared_cpu_list}).
// Every CPU lists each cache it uses, so a cache shared by several CPUs is
// counted once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/metrics/roots.h"

namespace orvel::agent {

// One cache folder of one CPU as read.
struct CpuCache {
  int cpu = 0;
  int index = 0;                // M of indexM
  int level = 0;                // 1, 2, 3 ...
  std::string type;             // "Data", "Instruction" or "Unified"
  uint64_t size_bytes = 0;
  std::string id;               // the kernel's cache id; "" on kernels without it
  std::string shared_cpu_list;  // "0-7"
};

// A sysfs cache size ("48K", "307200K"; "M" and "G" and plain bytes also
// read). Missing when not a number.
std::optional<uint64_t> parse_cache_size(std::string_view text);

// "%llu KB" of bytes >> 10 up to 1,048,575 bytes, else "%llu MB" of bytes >> 20.
std::string cache_size_text(uint64_t bytes);

// The summary text: per level the sum of its distinct caches (one cache is
// the same level and type with the same id, or without an id the same
// shared CPU list); level 1 counts data caches only, levels 2 and 3 any type,
// other levels none. Parts "L1d <size>", "L2 <size>", "L3 <size>" for the
// levels with a non-zero sum, joined by " · " (U+00B7). "" when there is
// none.
std::string cache_summary(const std::vector<CpuCache>& caches);

// The cache folders of the given CPUs; a folder without a readable level or
// size is left out.
std::vector<CpuCache> read_cpu_caches(const Roots& roots, const std::vector<int>& cpus);

}  // namespace orvel::agent
