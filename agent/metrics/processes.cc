/*
 * Lists every process under /proc with name, executable path, CPU seconds and resident bytes.
 * collect_processes sorts the numeric folder names, parses each stat line with parse_pid_stat and
 * names it with process_name. Except for kernel threads, it reads the exe link unless the previous
 * pass's ExeCache holds a match. The cache is rebuilt from this pass alone and replaces the
 * caller's at the end.
 */
#include "agent/metrics/processes.h"

#include <algorithm>

#include "agent/metrics/sys_text.h"
#include "common/base/text.h"
#include "platform/small_file.h"

namespace orvel::agent {

std::optional<PidStat> parse_pid_stat(std::string_view line) {
  size_t open = line.find('(');
  // The last ')' ends comm, since a comm may itself contain ')'.
  size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto pid = parse_u64(line.substr(0, open));
  if (!pid || *pid > UINT32_MAX) return std::nullopt;
  // Fields from 3 (state) on; rss is field 24.
  std::vector<std::string_view> f = split_words(line.substr(close + 1));
  // After ')' f[0] is field 3, so field k is f[k-3]: flags 9 -> f[6], utime 14 -> f[11], stime 15
  // -> f[12], start 22 -> f[19], rss 24 -> f[21].
  if (f.size() < 22 || f[0].size() != 1) return std::nullopt;
  auto flags = parse_u64(f[6]);
  auto utime = parse_u64(f[11]);
  auto stime = parse_u64(f[12]);
  auto start = parse_u64(f[19]);
  auto rss = parse_i64(f[21]);
  if (!flags || !utime || !stime || !start || !rss) return std::nullopt;
  PidStat s;
  s.pid = static_cast<uint32_t>(*pid);
  s.comm = std::string(line.substr(open + 1, close - open - 1));
  s.state = f[0][0];
  s.flags = *flags;
  s.utime_ticks = *utime;
  s.stime_ticks = *stime;
  s.start_ticks = *start;
  // A negative rss counts as 0 pages.
  s.rss_pages = *rss > 0 ? static_cast<uint64_t>(*rss) : 0;
  return s;
}

std::string process_name(std::string_view comm) {
  if (comm.size() > 4) {
    std::string tail(comm.substr(comm.size() - 4));
    // Only ASCII capitals are lowered, so ".EXE" and ".Exe" both match.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (tail == ".exe") return std::string(comm.substr(0, comm.size() - 4));
  }
  return std::string(comm);
}

std::vector<ProcInfo> collect_processes(const Roots& roots, HostApi& host, ExeCache* exes) {
  const std::string proc = roots.path("/proc/");
  std::vector<uint32_t> pids;
  for (const std::string& name : list_folder(proc)) {
    if (!is_all_digits(name)) continue;
    auto pid = parse_u64(name);
    if (pid && *pid > 0 && *pid <= UINT32_MAX) pids.push_back(static_cast<uint32_t>(*pid));
  }
  std::sort(pids.begin(), pids.end());

  // Both host values are raised to at least 1, so the division and multiplication below never use
  // 0.
  const double ticks = static_cast<double>(std::max(1L, host.clock_ticks_per_second()));
  const uint64_t page = static_cast<uint64_t>(std::max(1L, host.page_size_bytes()));
  std::vector<ProcInfo> out;
  out.reserve(pids.size());
  std::string text;
  ExeCache seen;
  for (uint32_t pid : pids) {
    const std::string dir = proc + std::to_string(pid);
    if (!read_single_record(dir + "/stat", &text)) continue;  // ended since the listing
    auto stat = parse_pid_stat(text);
    if (!stat) continue;
    ProcInfo p;
    p.pid = pid;
    p.name = process_name(stat->comm);
    if (!is_kernel_thread(*stat)) {
      const KnownExe* known = nullptr;
      if (exes) {
        auto it = exes->find(pid);
        if (it != exes->end() && it->second.start_ticks == stat->start_ticks && it->second.comm == stat->comm)
          known = &it->second;
      }
      p.cmd = known ? known->exe : read_link_text(dir + "/exe");
      // Every non-kernel process of this pass enters the new cache, reused or read anew, so the
      // next pass can match it.
      if (exes) seen[pid] = {stat->start_ticks, stat->comm, p.cmd};
    }
    // Example: 250 user plus 50 system ticks at 100 ticks per second give 3.0 s.
    p.cpu = static_cast<double>(stat->utime_ticks + stat->stime_ticks) / ticks;
    // A product that would pass 64 bits is held at UINT64_MAX.
    p.rss = stat->rss_pages > UINT64_MAX / page ? UINT64_MAX : stat->rss_pages * page;
    out.push_back(std::move(p));
  }
  if (exes) *exes = std::move(seen);
  return out;
}

}  // namespace orvel::agent
