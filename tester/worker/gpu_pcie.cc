// The pcie test: timed synchronous copies between page-locked host memory
// and the GPU in both directions, and a word-by-word check of what came
// back.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/json/json_writer.h"
#include "tester/worker/gpu_context.h"
#include "tester/worker/line_protocol.h"

namespace orvel::tester {

namespace {

using Clock = std::chrono::steady_clock;

// 256 MiB per copy in each direction and each round.
constexpr std::size_t kBytes = 256u << 20;
constexpr std::size_t kWords = kBytes / 4;
// Cleared before the read-back, so that a copy that leaves the start of the
// host buffer alone shows up as mismatches.
constexpr std::size_t kClearedBytes = 4096;

// Shifts 13, 17 and 5; a nonzero state stays nonzero, so the sequence never collapses to 0.
std::uint32_t xorshift32(std::uint32_t s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

double gb_per_second(Clock::time_point start, Clock::time_point end) {
  // For example, 268435456 bytes in 0.02 s give about 13.4 GB/s.
  return double(kBytes) / 1e9 / std::chrono::duration<double>(end - start).count();
}

}  // namespace

// Each round refills the pinned buffer from its seed, copies it to the device and back with both
// directions timed, then regenerates the sequence to compare. The pinned buffer and the device
// buffer are each allocated once and reused for every round.
void GpuContext::test_pcie(std::uint32_t rounds) {
  void* pinned = nullptr;
  cu::DevicePtr device = 0;
  if (!check(api.cuMemHostAlloc(&pinned, kBytes, 0), "pinned alloc")) {
    emit_error(last_error);
    return;
  }
  if (!check(api.cuMemAlloc_v2(&device, kBytes), "alloc")) {
    api.cuMemFreeHost(pinned);
    emit_error(last_error);
    return;
  }
  auto* words = static_cast<std::uint32_t*>(pinned);
  double h2d = 0, d2h = 0;
  std::uint64_t errors = 0;
  for (std::uint32_t round = 0; round < rounds; ++round) {
    // The seed changes with each round, so a stale copy from an earlier round shows as mismatches.
    const std::uint32_t seed = (round + 1) * 0x9E3779B9u;
    std::uint32_t s = seed;
    for (std::size_t i = 0; i < kWords; ++i) words[i] = s = xorshift32(s);

    Clock::time_point start = Clock::now();
    if (!check(api.cuMemcpyHtoD_v2(device, pinned, kBytes), "HtoD"))
      emit_crash("pcie", -1, last_error);
    // Keeps the best rate of all rounds, not the latest.
    h2d = std::max(h2d, gb_per_second(start, Clock::now()));

    std::memset(pinned, 0, kClearedBytes);
    start = Clock::now();
    if (!check(api.cuMemcpyDtoH_v2(pinned, device, kBytes), "DtoH"))
      emit_crash("pcie", -1, last_error);
    d2h = std::max(d2h, gb_per_second(start, Clock::now()));

    // Replays the same seed to regenerate the expected words instead of keeping a second 256 MiB
    // copy.
    s = seed;
    for (std::size_t i = 0; i < kWords; ++i) {
      s = xorshift32(s);
      // Counts mismatched words over all rounds, not per round.
      errors += words[i] != s;
    }
    // Each tick carries the best rates so far and the cumulative error count.
    JsonWriter w;
    w.begin_object()
        .kv("ev", "tick")
        .kv("kind", "pcie")
        .kv("round", round)
        .kv("h2d_gbps", h2d)
        .kv("d2h_gbps", d2h)
        .kv("errors", static_cast<unsigned long long>(errors))
        .end();
    emit_line(w.str());
  }
  api.cuMemFreeHost(pinned);
  api.cuMemFree_v2(device);

  // The result line repeats the final values of the last tick after both buffers are freed.
  JsonWriter w;
  w.begin_object()
      .kv("ev", "result")
      .kv("kind", "pcie")
      .kv("h2d_gbps", h2d)
      .kv("d2h_gbps", d2h)
      .kv("errors", static_cast<unsigned long long>(errors))
      .end();
  emit_line(w.str());
}

}  // namespace orvel::tester
