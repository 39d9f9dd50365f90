#include "agent/metrics/diskstats.h"

#include <charconv>

namespace orvel::agent {
namespace {

constexpr uint64_t kSectorBytes = 512;

std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool to_u64(std::string_view s, uint64_t* v) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::vector<DiskCounters> parse_diskstats(std::string_view text) {
  std::vector<DiskCounters> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::vector<std::string_view> f = split_blanks(text.substr(pos, nl - pos));
    pos = nl + 1;
    // major minor name, then reads, reads merged, sectors read, ms reading,
    // writes, writes merged, sectors written, ms writing, in flight, io_ticks.
    if (f.size() < 13) continue;
    uint64_t v[10];
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i) ok = to_u64(f[3 + i], &v[i]);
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
