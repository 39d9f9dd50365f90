// Seconds since boot, and the agent's own CPU seconds and resident memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "agent/metrics/host_api.h"
#include "agent/metrics/roots.h"

namespace orvel::agent {

// The first field of /proc/uptime ("409.30 2972.78"); NaN when unreadable.
// It counts time spent suspended, as a wall-clock boot time needs.
double parse_uptime(std::string_view text);
double uptime_seconds(const Roots& roots);

// The agent process itself (all its threads), never a process under Roots.
inline double own_cpu_seconds(HostApi& host) { return host.self_cpu_seconds(); }
inline uint64_t own_rss_bytes(HostApi& host) { return host.self_rss_bytes(); }

}  // namespace orvel::agent
