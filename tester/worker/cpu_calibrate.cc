#include "tester/worker/cpu_calibrate.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/cpu_affinity.h"

namespace orvel::tester {

namespace {
// Written by calibration only, never read: keeps the trial results alive.
uint64_t g_calibration_sink = 0;
}  // namespace

std::vector<int> cpu_list() {
  std::vector<int> ids = allowed_cpu_ids();
  if (ids.empty()) {
    const int n = online_cpu_count();
    for (int i = 0; i < n; ++i) ids.push_back(i);
  }
  return ids;
}

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint32_t calibrate_reps_with(const WorkFn& work, double target_ms, const NanoClock& now_ns) {
  uint32_t reps = 1;
  for (uint64_t seed = 777; seed <= 790; ++seed) {
    const int64_t t0 = now_ns();
    g_calibration_sink += work(seed, reps);
    const double elapsed_ms = static_cast<double>(now_ns() - t0) / 1e9 * 1000.0;
    if (elapsed_ms > target_ms * 0.5 || reps > 16777216u) {
      const double scaled = std::trunc(static_cast<double>(reps) * target_ms / std::max(0.01, elapsed_ms));
      // Clamp before converting: a clock that never moves gives 2.7e11.
      if (!(scaled >= 1.0)) return 1;
      if (scaled >= 4294967295.0) return 4294967295u;
      return static_cast<uint32_t>(scaled);
    }
    reps *= 4;
  }
  return reps;  // not reached: the 14th trial always returns
}

}  // namespace orvel::tester
