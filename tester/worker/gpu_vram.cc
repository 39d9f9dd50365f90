// The vram test: seven patterns written into as much free video memory as
// the budget allows, each read back as written and inverted; every
// mismatching word is counted, sampled and charged to the SM that read it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <vector>

#include "common/json/json_writer.h"
#include "tester/worker/gpu_context.h"
#include "tester/worker/kernels/og_common.h"
#include "tester/worker/line_protocol.h"

namespace orvel::tester {

namespace {

using Clock = std::chrono::steady_clock;

// Memory is tested in chunks of 256 MiB, each 67108864 32-bit words, so the budget is used only in
// whole chunks.
constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kChunkBytes = 256 * kMiB;
constexpr std::uint64_t kChunkWords = kChunkBytes / 4;
// Left free for the display, the driver and other programs.
constexpr std::uint64_t kReserveBytes = 384 * kMiB;
// The check kernel stores at most 256 mismatch samples per phase, and only the first 32 go into a
// memerr line. The per-SM counters have 1024 slots, indexed by SM id.
constexpr std::uint32_t kSampleCapacity = 256;
constexpr std::size_t kSamplesPerLine = 32;
constexpr std::uint32_t kSmCounters = 1024;

// mode selects the og_vram_pattern case and value is its launch value v; for mode 0, each pass
// adds its own seed.
struct VramPattern {
  const char* name;
  std::uint32_t mode;
  std::uint32_t value;
};

constexpr VramPattern kPatterns[] = {
    {"random", 0, 0x01234567u},  {"0xAAAAAAAA", 1, 0xAAAAAAAAu}, {"0x00000000", 1, 0},
    {"walking-1", 2, 0},         {"walking-0", 3, 0},           {"address", 4, 0},
    {"random-2", 0, 0x089ABCDEu}};

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

std::uint64_t vram_budget_bytes(std::uint64_t free_bytes, double max_gb) {
  // Example: 8192 MiB free leaves 7808 MiB, and max_gb 4 caps that at 4096 MiB. Less than 384 MiB
  // free gives 0, so no chunk is tested.
  std::uint64_t budget = free_bytes > kReserveBytes ? free_bytes - kReserveBytes : 0;
  // Compared as doubles first: an infinite, NaN or huge cap means no cap and
  // never reaches an integer conversion.
  if (max_gb > 0) {
    // Example: max_gb 0.5 gives a cap of 536870912 bytes; trunc drops any fraction of a byte.
    const double cap = std::trunc(max_gb * double(1ull << 30));
    if (cap < double(budget)) budget = static_cast<std::uint64_t>(cap);
  }
  return budget;
}

void GpuContext::test_vram(int passes, double max_gb) {
  std::size_t free_bytes = 0, total_bytes = 0;
  api.cuMemGetInfo_v2(&free_bytes, &total_bytes);
  const std::uint64_t budget = vram_budget_bytes(free_bytes, max_gb);
  std::vector<cu::DevicePtr> chunks;
  // Whole chunks are allocated while they fit the budget, stopping at the first refusal. For
  // example, a 7808 MiB budget allows 30 chunks (7680 MiB), since a 31st would need 7936 MiB.
  while ((chunks.size() + 1) * kChunkBytes <= budget) {
    cu::DevicePtr chunk = 0;
    if (api.cuMemAlloc_v2(&chunk, kChunkBytes) != cu::kSuccess) break;
    chunks.push_back(chunk);
  }
  const std::uint64_t tested_bytes = chunks.size() * kChunkBytes;

  // Without these the check kernel would write its first mismatch through a
  // null pointer, which would read as a GPU fault.
  cu::DevicePtr counter = 0, samples = 0, sm_counters = 0;
  if (!check(api.cuMemAlloc_v2(&counter, sizeof(std::uint32_t)), "alloc") ||
      !check(api.cuMemAlloc_v2(&samples, kSampleCapacity * sizeof(MemErrSample)), "alloc") ||
      !check(api.cuMemAlloc_v2(&sm_counters, kSmCounters * sizeof(std::uint32_t)), "alloc")) {
    // When a helper buffer fails, the chunks are released and the test ends with an error line
    // only.
    for (cu::DevicePtr c : chunks) api.cuMemFree_v2(c);
    emit_error(last_error);
    return;
  }

  {
    JsonWriter w;
    w.begin_object()
        .kv("ev", "vram_info")
        .kv("free_mb", static_cast<unsigned long long>(free_bytes >> 20))
        .kv("total_mb", static_cast<unsigned long long>(total_bytes >> 20))
        .kv("tested_mb", static_cast<unsigned long long>(tested_bytes >> 20))
        .end();
    emit_line(w.str());
  }
  const Clock::time_point t0 = Clock::now();

  // Eight blocks of 256 threads per SM, for every write and check launch.
  const std::uint32_t grid = sm_count_or_1() * 8;
  std::uint64_t errors = 0;
  double write_gbps = 0, verify_gbps = 0;
  std::map<int, unsigned long long> bad;
  std::vector<MemErrSample> found(kSampleCapacity);
  std::vector<std::uint32_t> per_sm(kSmCounters);

  for (int pass = 0; pass < passes; ++pass) {
    // Only random patterns (mode 0) take the pass seed. Pass 0 therefore repeats their base values
    // and later passes write different random data; fixed, walking and address patterns stay the
    // same in every pass.
    const std::uint32_t pass_seed = static_cast<std::uint32_t>(pass) * 0x9E3779B9u;
    for (const VramPattern& pattern : kPatterns) {
      std::uint32_t v = pattern.value + (pattern.mode == 0 ? pass_seed : 0);
      std::uint32_t mode = pattern.mode;
      // Phase 0 writes. Phase 1 checks the words as written and is the only phase with rewrite
      // set. Phase 2 checks under the all-ones mask, which means the inverted words.
      for (int phase = 0; phase < 3; ++phase) {
        // The error counter and the per-SM counters are cleared before every phase, so n and
        // per_sm describe one phase only.
        if (!check(api.cuMemsetD32_v2(counter, 0, 1), "vram") ||
            !check(api.cuMemsetD32_v2(sm_counters, 0, kSmCounters), "vram"))
          emit_crash("vram", -1, last_error);
        const Clock::time_point start = Clock::now();
        std::uint32_t mask = phase == 2 ? 0xFFFFFFFFu : 0;
        std::uint32_t rewrite = phase == 1 ? 1 : 0;
        std::uint32_t capacity = kSampleCapacity;
        std::uint64_t count = kChunkWords;
        for (std::size_t c = 0; c < chunks.size(); ++c) {
          // first is the chunk's global word index, so patterns and sample indexes run across all
          // chunks as one address space.
          std::uint64_t first = c * kChunkWords;
          bool launched;
          if (phase == 0) {
            void* params[6] = {&chunks[c], &count, &first, &v, &mode, &mask};
            launched = launch("og_mem_write", grid, 256, params);
          } else {
            void* params[11] = {&chunks[c], &count, &first,    &v,        &mode,       &mask,
                                &rewrite,   &counter, &samples, &capacity, &sm_counters};
            launched = launch("og_mem_check", grid, 256, params);
          }
          if (!launched) emit_crash("vram", -1, last_error);
        }
        if (!check(api.cuCtxSynchronize(), "vram")) emit_crash("vram", -1, last_error);
        // Rate in GB/s over all tested bytes. The phase 1 rate is computed but feeds neither best
        // rate.
        const double rate =
            double(tested_bytes) / 1e9 / std::chrono::duration<double>(Clock::now() - start).count();
        // best first: 0 / 0 (no chunk, no time) must not leak a NaN.
        if (phase == 0) write_gbps = std::max(write_gbps, rate);
        if (phase == 2) verify_gbps = std::max(verify_gbps, rate);
        if (phase == 0) continue;

        std::uint32_t n = 0;
        if (!check(api.cuMemcpyDtoH_v2(&n, counter, sizeof n), "vram"))
          emit_crash("vram", -1, last_error);
        // A phase with no mismatches writes no memerr line.
        if (n == 0) continue;
        errors += n;
        // n counts every mismatch, including those past the 256 stored samples, so errors can
        // exceed what was sampled.
        const std::uint32_t stored = std::min(n, kSampleCapacity);
        if (!check(api.cuMemcpyDtoH_v2(found.data(), samples, stored * sizeof(MemErrSample)),
                   "vram") ||
            !check(api.cuMemcpyDtoH_v2(per_sm.data(), sm_counters,
                                       kSmCounters * sizeof(std::uint32_t)),
                   "vram"))
          emit_crash("vram", -1, last_error);

        JsonWriter w;
        w.begin_object()
            .kv("ev", "memerr")
            .kv("pattern", pattern.name)
            .kv("pass", pass)
            .kv("n", n)
            .key("samples")
            .begin_array();
        for (std::size_t i = 0; i < std::min<std::size_t>(stored, kSamplesPerLine); ++i) {
          const MemErrSample& s = found[i];
          w.begin_object()
              .kv("addr_mb", double(s.index) * 4 / double(kMiB))
              .kv("exp", s.expected)
              .kv("got", s.got)
              .kv("bits", s.expected ^ s.got)
              .kv("sm", s.sm)
              .end();
        }
        w.end().key("sm").begin_object();
        for (std::uint32_t i = 0; i < kSmCounters; ++i) {
          if (per_sm[i] == 0) continue;
          w.kv(std::to_string(i).c_str(), per_sm[i]);
          // Per-SM counts from every phase add into bad, which the result line writes.
          bad[static_cast<int>(i)] += per_sm[i];
        }
        w.end().end();
        emit_line(w.str());
      }
      // One tick per pattern, after all three phases, carrying the running error total.
      JsonWriter w;
      w.begin_object()
          .kv("ev", "tick")
          .kv("kind", "vram")
          .kv("pass", pass)
          .kv("pattern", pattern.name)
          .kv("errors", static_cast<unsigned long long>(errors))
          .kv("t", seconds_since(t0))
          .end();
      emit_line(w.str());
    }
  }
  // Chunks are freed before the result line, which reports the best write and verify rates over
  // all passes.
  for (cu::DevicePtr c : chunks) api.cuMemFree_v2(c);

  JsonWriter w;
  w.begin_object()
      .kv("ev", "result")
      .kv("kind", "vram")
      .kv("tested_mb", static_cast<unsigned long long>(tested_bytes >> 20))
      .kv("passes", passes)
      .kv("errors", static_cast<unsigned long long>(errors))
      .kv("write_gbps", write_gbps)
      .kv("verify_gbps", verify_gbps)
      .kv("seconds", seconds_since(t0));
  write_sm_counts(w, bad);
  w.end();
  emit_line(w.str());
}

}  // namespace orvel::tester
