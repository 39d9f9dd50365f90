// The tests that find faulty SMs: the stress tests (one kernel on every SM,
// each work item computed three times and compared) and the isolation tests
// (one SM alone against the majority of the whole GPU); with them the SM
// scan and the fault test. Nothing is compared with host-computed values: a
// result only meets other SMs' results for the same item.
//
// Each test writes its lines through the sink and returns when the end line
// is due, or with the crash that ends the step.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "tester/worker/gpu_kernels.h"
#include "tester/worker/line_protocol.h"

namespace orvel::tester {

class GpuContext;

// Disagreements per SM id, written as "bad".
using SmCounts = std::map<int, unsigned long long>;

// Votes over 3 x items results, replica r of item i in slot r * items + i.
// When two or three replicas agree, every replica that differs adds 1 at the
// SM that computed it; when all three differ nothing is counted. Returns the
// number of disagreeing replicas. With `reference`, it gets one value per
// item: the majority, or 0 without one. A slot that no SM processed (id
// kNoSm) still disagrees but is charged to no SM.
std::uint64_t majority_vote(std::uint32_t items, const std::vector<std::uint64_t>& results,
                            const std::vector<std::uint32_t>& sms, SmCounts& counts,
                            std::vector<std::uint64_t>* reference = nullptr);

// Takes out of `counts` the ids that are not among `card_sms` (the SM
// scan's sorted ids): an id read back that is not one of the card's SMs is
// no SM of its own. Returns what they counted together; the lines write it
// as "bad_unknown_sm" beside "bad" when it is not 0.
std::uint64_t take_unknown_sms(SmCounts& counts, const std::vector<int>& card_sms);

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

// The SM scan: {"ev":"sms","ids":[...]} with the ids found.
std::optional<Crash> run_sms_test(GpuContext& gpu, const LineSink& sink);

// The stress test `test` on `kernel` for `seconds`, launch seeds seed,
// seed + 1, ... Scans the SMs first: only the ids the scan found count as
// SMs ("bad", "sms_seen"). Writes tick lines and a result line, or an error
// line when the kernel or its buffers are missing.
std::optional<Crash> run_stress_test(GpuContext& gpu, std::string_view test, Kernel kernel,
                                     double seconds, std::uint32_t seed, const LineSink& sink);

// The isolation test of stress kind `kind` (the test name without
// "isolate_"; `kernel` is none when no stress test has that name) on every
// SM whose id is at least `from` (-1: all), `seconds` per SM.
std::optional<Crash> run_isolation_test(GpuContext& gpu, std::string_view kind,
                                        std::optional<Kernel> kernel, double seconds,
                                        std::uint32_t seed, int from, const LineSink& sink);

// Makes SM `sm` write to an address no allocation covers, so that the
// runner's crash handling can be tried on a working GPU. The outcome of the
// synchronisation is the test's result, not a failure.
std::optional<Crash> run_fault_test(GpuContext& gpu, int sm, const LineSink& sink);

}  // namespace orvel::tester
