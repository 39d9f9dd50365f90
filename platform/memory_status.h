// How much physical memory a test may take without pushing the machine into
// swapping or the OOM killer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

struct AvailableMemory {
  bool ok = false;     // false: the figure could not be read
  uint64_t bytes = 0;  // MemAvailable, lowered to the room left under a cgroup limit
};

// Reads <root>/proc/meminfo, <root>/proc/self/cgroup and the cgroup files under
// the mount points that <root>/proc/self/mountinfo names (prefixed with root
// as well). root is "" on a live system; tests point it at a fixture tree.
// Every memory cgroup from the process's own up to the hierarchy's root is
// considered (v2 memory.max/memory.current, v1 memory.limit_in_bytes/
// memory.usage_in_bytes); the smallest room wins.
AvailableMemory read_available_memory(const std::string& root = "");

// MemAvailable of /proc/meminfo in bytes (parse_meminfo_fields); nullopt when
// absent, not a number, or beyond 64 bits in bytes.
std::optional<uint64_t> parse_mem_available(std::string_view meminfo);

}  // namespace orvel
