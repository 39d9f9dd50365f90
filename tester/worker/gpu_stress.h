// The tests that find faulty SMs: the stress tests (one kernel on every SM,
// each work item computed three times and compared) and the isolation tests
// (one SM alone against the majority of the whole GPU). Nothing is compared
// with host-computed values: a result only meets other SMs' results for the
// same item.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvel::tester {

class GpuContext;

// Disagreements per SM id, written as "bad".
using SmCounts = std::map<int, unsigned long long>;

// The work-queue kernel of a stress kind (alu, smem, tensor, gemm, sgemm,
// gemma, tex); none for any other text.
std::optional<std::string> kernel_for_test(const std::string& kind);

// Votes over 3 x items results, replica r of item i in slot r * items + i.
// When two or three replicas agree, every replica that differs adds 1 at the
// SM that computed it; when all three differ nothing is counted. Returns the
// number of disagreeing replicas. With `reference`, it gets one value per
// item: the majority, or 0 without one. A slot that no SM processed (id
// kNoSm) still disagrees but is charged to no SM.
std::uint64_t majority_vote(std::uint32_t items, const std::vector<std::uint64_t>& results,
                            const std::vector<std::uint32_t>& sms, SmCounts& counts,
                            std::vector<std::uint64_t>* reference = nullptr);

// One calibration step: after a launch of `iters` that took `ms`, either
// stop (keeping iters) or go on with the returned count.
struct CalibrationStep {
  bool stop = false;
  std::uint32_t iters = 0;
};
// Stress: towards 120 ms per launch; a launch over 72 ms is accepted.
CalibrationStep stress_calibration_step(std::uint32_t iters, double ms);
// Isolation: towards 150 ms per launch; a launch over 90 ms is accepted.
CalibrationStep isolation_calibration_step(std::uint32_t iters, double ms);

// {"ev":"sms","ids":[...]}: the SM ids of the last scan.
void emit_sms_line(const std::vector<int>& ids);

// The stress test of `test` (a stress kind) for `seconds`, launch seeds
// seed, seed + 1, ... Writes tick lines and a result line, or an error line
// when the kernel or its buffers are missing; a failed launch is a crash
// line. Returns when the end line is due.
void run_stress_test(GpuContext& gpu, const std::string& test, double seconds,
                     std::uint32_t seed);

// The isolation test of `kind` (the test name without "isolate_") on every
// SM whose id is at least `from` (-1: all), `seconds` per SM.
void run_isolation_test(GpuContext& gpu, const std::string& kind, double seconds,
                        std::uint32_t seed, int from);

}  // namespace orvel::tester
