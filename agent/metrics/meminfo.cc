/*
 * Converts the kB fields of /proc/meminfo into byte counts. Used memory is derived as total minus
 * available, and swap use as swap total minus swap free.
 */
#include "agent/metrics/meminfo.h"

#include <optional>

#include "agent/metrics/sys_text.h"
#include "common/base/meminfo.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

// Saturates at UINT64_MAX instead of wrapping when the shift by 10 would overflow.
uint64_t kib_to_bytes(uint64_t kib) { return kib > (UINT64_MAX >> 10) ? UINT64_MAX : kib << 10; }

uint64_t sub_or_zero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

MemInfo parse_meminfo(std::string_view text) {
  const MeminfoFields f = parse_meminfo_fields(text);
  MemInfo m;
  m.total = kib_to_bytes(f.mem_total.value_or(0));
  if (f.mem_available) {
    m.avail = kib_to_bytes(*f.mem_available);
  } else if (f.mem_free) {
    // Kernels before 3.14: the usual estimate of what can be had without swapping.
    m.avail = kib_to_bytes(*f.mem_free + f.buffers.value_or(0) + f.cached.value_or(0));
  }
  // Keeps used from underflowing when the estimate exceeds MemTotal: total 8 GiB with avail 9 GiB
  // gives avail 8 GiB and used 0. A missing MemTotal (0) forces avail to 0 as well.
  if (m.avail > m.total) m.avail = m.total;
  m.used = m.total - m.avail;
  m.free = m.avail;
  m.cached = kib_to_bytes(f.cached.value_or(0));
  m.swap_total = kib_to_bytes(f.swap_total.value_or(0));
  // A missing SwapFree counts as SwapTotal, so swap_used is 0; sub_or_zero also gives 0 when
  // SwapFree exceeds SwapTotal.
  m.swap_used = sub_or_zero(m.swap_total, kib_to_bytes(f.swap_free.value_or(f.swap_total.value_or(0))));
  return m;
}

MemInfo collect_memory(const Roots& roots) {
  return parse_meminfo(read_small_text(roots.path("/proc/meminfo"), kMaxMeminfoBytes));
}

}  // namespace orvel::agent
