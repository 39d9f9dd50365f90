// One step of a test plan: a worker run (or a runner-handled action such as
// the core map) with what the page shows about it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::tester {

// What kind of work a step is; the runner treats each group its own way
// (isolation resumes, clock locking, the error hunt's skip, the core map).
enum class StepGroup {
  kPerf,
  kCores,    // one test on every multiprocessor at once
  kIsolate,  // each multiprocessor alone
  kClock,    // under a locked GPU clock
  kVram,
  kPcie,
  kHunt,     // a round of the error hunt, skipped once an error is found
  kMap,      // the core map, handled by the runner
  kCpu,
  kCpuIso,   // each processor thread alone
  kRam,
  kDisk,
};
// "perf", "cores", "isolate", "clock", "vram", "pcie", "hunt", "map", "cpu",
// "cpu_iso", "ram", "disk": the plan JSON's "group".
const char* to_text(StepGroup group);
std::optional<StepGroup> parse_step_group(std::string_view text);
// The device a group tests other than the card, as the tester's data files
// name it: "cpu", "ram" or "disk"; "" for the card's groups.
const char* tested_device(StepGroup group);
// Groups that run on the processor, memory or disks alone.
bool needs_no_gpu(StepGroup group);

// How a step ended.
enum class StepStatus { kOk, kError, kCrash, kStopped, kSkipped };
// "ok", "error", "crash", "stopped", "skipped": the step_end event's "status".
const char* to_text(StepStatus status);
std::optional<StepStatus> parse_step_status(std::string_view text);

struct Step {
  std::string id;                 // unique within a plan, e.g. "isolate_alu", "clk_gemm_1500"
  std::string label;              // Romanian text shown to the user
  StepGroup group = StepGroup::kCores;
  std::vector<std::string> args;  // worker arguments after "--worker"
  double est_s = 0;               // estimated duration in seconds
  int clock = 0;                  // GPU clock to lock in MHz, 0 for none
};

// The event that opens a step in the run's events. A step passed over
// without running shows no duration and no clock.
std::string step_event_json(const Step& step, bool passed_over);
// The event that closes a step with its status.
std::string step_end_json(const Step& step, StepStatus status);

}  // namespace orvel::tester
