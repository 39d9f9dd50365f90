/*
 * Turns the text of /proc/stat into busy and total ticks per logical CPU; collect_cpu_times only
 * reads the file under the roots prefix and passes the text on.
 */
#include "agent/metrics/proc_stat.h"

#include <algorithm>

#include "agent/metrics/cpu_list.h"
#include "agent/metrics/sys_text.h"
#include "common/base/text.h"
#include "platform/small_file.h"

namespace orvel::agent {

std::vector<CpuTimes> parse_proc_stat(std::string_view text) {
  std::vector<CpuTimes> out;
  for (const std::string& line : split_lines(text)) {
    if (line.compare(0, 3, "cpu") != 0) continue;
    std::vector<std::string_view> f = split_words(line);
    // The line starts with "cpu", so the first word holds at least those three letters.
    std::string_view id_text = f[0].substr(3);
    if (!is_all_digits(id_text) || f.size() < 5) continue;  // "cpu" itself, or a short line
    auto id = parse_u64(id_text);
    if (!id || *id > static_cast<uint64_t>(kMaxCpuId)) continue;
    uint64_t column[8] = {};  // user nice system idle iowait irq softirq steal
    bool ok = true;
    // A line with fewer than eight counters leaves the rest at 0; a counter that is not a number
    // drops the whole line.
    for (size_t i = 0; i < 8 && i + 1 < f.size(); ++i) {
      auto v = parse_u64(f[i + 1]);
      if (!v) ok = false;
      column[i] = v.value_or(0);
    }
    if (!ok) continue;
    uint64_t total = 0;
    for (uint64_t c : column) total += c;
    // Example: user 100, system 50, idle 800, iowait 50 and the rest 0 give total 1000 and busy
    // 150.
    uint64_t idle = column[3] + column[4];
    out.push_back({static_cast<int>(*id), total >= idle ? total - idle : 0, total});
  }
  // Sorting by N and then removing repeats keeps one entry per CPU number.
  std::sort(out.begin(), out.end(), [](const CpuTimes& a, const CpuTimes& b) { return a.cpu < b.cpu; });
  out.erase(std::unique(out.begin(), out.end(), [](const CpuTimes& a, const CpuTimes& b) { return a.cpu == b.cpu; }),
            out.end());
  return out;
}

std::vector<CpuTimes> collect_cpu_times(const Roots& roots) {
  return parse_proc_stat(read_small_text(roots.path("/proc/stat"), kMaxProcTextBytes));
}

}  // namespace orvel::agent
