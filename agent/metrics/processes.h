// The running processes with their CPU seconds and resident memory, from
// /proc/<pid>/stat and the /proc/<pid>/exe link. Read on detailed passes
// only: it opens two files per process (about 7 µs each).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "agent/metrics/host_api.h"
#include "agent/metrics/roots.h"

namespace orvel::agent {

struct ProcInfo {
  uint32_t pid = 0;
  std::string name;  // comm (at most 15 bytes, set by the process itself), process_name rule applied
  // The executable's path, never the command line: that carries passwords
  // and tokens and the report goes to peers. "" for kernel threads, zombies
  // and, without root, other users' processes. A " (deleted)" suffix of a
  // replaced executable is kept as the kernel writes it.
  std::string cmd;
  double cpu = 0;    // user + system CPU seconds since the process started
  uint64_t rss = 0;  // resident bytes
};

// The fields of one /proc/<pid>/stat line that the collector uses.
struct PidStat {
  uint32_t pid = 0;
  std::string comm;      // between the first '(' and the last ')': a comm may hold ") " itself
  char state = '?';
  uint64_t flags = 0;    // field 9
  uint64_t utime_ticks = 0;
  uint64_t stime_ticks = 0;
  uint64_t start_ticks = 0;  // field 22: start time after boot, in clock ticks
  uint64_t rss_pages = 0;  // field 24
};

// Missing for a line that is cut short or malformed.
std::optional<PidStat> parse_pid_stat(std::string_view line);

// Kernel threads have no executable.
inline constexpr uint64_t kPfKthread = 0x00200000;
inline bool is_kernel_thread(const PidStat& s) { return (s.flags & kPfKthread) != 0; }

// The name shown for a comm: a final ".exe" (any case) is removed when the
// name is longer than 4 bytes, as for programs run through a Windows
// compatibility layer ("Setup.EXE" -> "Setup", ".exe" stays).
std::string process_name(std::string_view comm);

// The executable paths of the previous reading, by pid. A process with the
// same pid, start time and comm is taken to run the same program (a reused
// pid has another start time, an exec sets a new comm), so its exe link is
// not read again: after the stat read it is the costliest call per process.
struct KnownExe {
  uint64_t start_ticks = 0;
  std::string comm;
  std::string exe;
};
using ExeCache = std::unordered_map<uint32_t, KnownExe>;

// Every process, ascending by pid. A process that ends between the folder
// listing and the read of its stat is left out. With `exes`, known
// processes reuse their path, and the cache then holds exactly this
// reading's processes.
std::vector<ProcInfo> collect_processes(const Roots& roots, HostApi& host, ExeCache* exes = nullptr);

}  // namespace orvel::agent
