// The kernel's CPU list text ("0-3,8,10-11"), as in
// /sys/devices/system/cpu/online and the topology and cache *_list files.
#pragma once

#include <string_view>
#include <vector>

#include "agent/metrics/roots.h"

namespace orvel::agent {

// Largest CPU number accepted: far above any kernel's NR_CPUS, low enough
// that a corrupt range cannot make a huge list.
inline constexpr int kMaxCpuId = 65535;

// The listed CPU numbers, ascending and without repeats. Empty for an empty
// or malformed text (a reversed range, a number above kMaxCpuId, stray
// characters), so a reader treats it as unreadable rather than half-read.
std::vector<int> parse_cpu_list(std::string_view text);

// The online CPUs (/sys/devices/system/cpu/online); empty when unreadable.
std::vector<int> read_online_cpus(const Roots& roots);

}  // namespace orvel::agent
