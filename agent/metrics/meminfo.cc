#include "agent/metrics/meminfo.h"

#include <optional>
#include <string>

#include "agent/metrics/sys_text.h"
#include "common/text.h"

namespace orvel::agent {
namespace {

uint64_t kib_to_bytes(uint64_t kib) { return kib > (UINT64_MAX >> 10) ? UINT64_MAX : kib << 10; }

uint64_t sub_or_zero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

MemInfo parse_meminfo(std::string_view text) {
  std::optional<uint64_t> total, free_kib, available, buffers, cached, swap_total, swap_free;
  for (const std::string& line : split_lines(text)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view key = std::string_view(line).substr(0, colon);
    auto value = parse_u64(std::string_view(line).substr(colon + 1));
    if (!value) continue;
    if (key == "MemTotal") total = value;
    else if (key == "MemFree") free_kib = value;
    else if (key == "MemAvailable") available = value;
    else if (key == "Buffers") buffers = value;
    else if (key == "Cached") cached = value;
    else if (key == "SwapTotal") swap_total = value;
    else if (key == "SwapFree") swap_free = value;
  }
  MemInfo m;
  m.total = kib_to_bytes(total.value_or(0));
  if (available) {
    m.avail = kib_to_bytes(*available);
  } else if (free_kib) {
    // Kernels before 3.14: the usual estimate of what can be had without swapping.
    m.avail = kib_to_bytes(*free_kib + buffers.value_or(0) + cached.value_or(0));
  }
  if (m.avail > m.total) m.avail = m.total;
  m.used = m.total - m.avail;
  m.free = m.avail;
  m.cached = kib_to_bytes(cached.value_or(0));
  m.swap_total = kib_to_bytes(swap_total.value_or(0));
  m.swap_used = sub_or_zero(m.swap_total, kib_to_bytes(swap_free.value_or(swap_total.value_or(0))));
  return m;
}

MemInfo collect_memory(const Roots& roots) {
  return parse_meminfo(read_proc_text(roots.path("/proc/meminfo"), 64 * 1024));
}

}  // namespace orvel::agent
