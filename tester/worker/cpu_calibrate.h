// Usable processors and the repetition count that makes one workload run last
// about a target time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace orvel::tester {

// The processor ids of the process's affinity mask, ascending; 0..n-1 when the
// mask cannot be read.
std::vector<int> cpu_list();

// Runs the workload with growing repetition counts (x4 per trial, seeds
// 777..790) until one trial takes more than half the target, then scales the
// count to the target. At least 1. Results go to a process-wide sink so that
// the work cannot be optimised away. The clock is monotonic, in nanoseconds.
using WorkFn = std::function<uint64_t(uint64_t seed, uint32_t reps)>;
using NanoClock = std::function<int64_t()>;
uint32_t calibrate_reps_with(const WorkFn& work, double target_ms, const NanoClock& now_ns);

// The steady clock in nanoseconds.
int64_t steady_now_ns();

}  // namespace orvel::tester
