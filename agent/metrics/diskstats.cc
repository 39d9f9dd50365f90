#include "agent/metrics/diskstats.h"

#include "agent/metrics/sys_text.h"
#include "common/base/text.h"

namespace orvel::agent {
namespace {

constexpr uint64_t kSectorBytes = 512;

}  // namespace

std::vector<DiskCounters> parse_diskstats(std::string_view text) {
  std::vector<DiskCounters> out;
  for (const std::string& line : split_lines(text)) {
    std::vector<std::string_view> f = split_words(line);
    // major minor name, then reads, reads merged, sectors read, ms reading,
    // writes, writes merged, sectors written, ms writing, in flight, io_ticks.
    if (f.size() < 13) continue;
    uint64_t v[10];
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i) {
      std::optional<uint64_t> n = parse_u64(f[3 + i]);
      ok = n.has_value();
      v[i] = n.value_or(0);
    }
    if (!ok) continue;
    DiskCounters c;
    c.name = std::string(f[2]);
    c.reads = v[0];
    c.read_bytes = v[2] * kSectorBytes;
    c.writes = v[4];
    c.written_bytes = v[6] * kSectorBytes;
    c.busy_s = static_cast<double>(v[9]) / 1000.0;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace orvel::agent
