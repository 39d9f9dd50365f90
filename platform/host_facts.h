// Facts about the running system that are not file reads: kernel identity,
// clock-tick and page sizes, file-system space, IPv4 addresses and this
// process's own CPU time and resident memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvel {

struct KernelIdentity {
  std::string sysname;  // "Linux"
  std::string release;  // "6.1.0-18-amd64"
  std::string version;
  std::string machine;  // "x86_64"
};
// Empty members when uname fails.
KernelIdentity kernel_identity();

// sysconf(_SC_CLK_TCK) and the page size; 100 and 4096 when unknown.
long clock_ticks_per_second();
long page_size_bytes();

struct FsSpace {
  bool ok = false;
  uint64_t total_bytes = 0;  // f_blocks
  uint64_t free_bytes = 0;   // f_bfree: free to root
  uint64_t avail_bytes = 0;  // f_bavail: free to unprivileged users
};
// statvfs of a mount point. This call can block for a long time on a dead
// network mount: callers that must stay responsive call it off their thread.
FsSpace fs_space(const std::string& mount_point);

struct Ipv4Address {
  std::string interface;  // as getifaddrs names it ("eth0", "eth0:1")
  std::string address;    // dotted text
};
std::vector<Ipv4Address> ipv4_addresses();

// This process's user + system CPU seconds and its resident set in bytes
// (0 when unknown).
double self_cpu_seconds();
uint64_t self_rss_bytes();

}  // namespace orvel
