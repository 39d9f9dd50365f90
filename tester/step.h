// One step of a test plan: a worker run (or a runner-handled action such as
// the core map) with what the page shows about it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel::tester {

struct Step {
  std::string id;                 // unique within a plan, e.g. "isolate_alu", "clk_gemm_1500"
  std::string label;              // Romanian text shown to the user
  std::string group;              // perf, cores, isolate, clock, vram, pcie, hunt, map,
                                  // cpu, cpu_iso, ram or disk
  std::vector<std::string> args;  // worker arguments after "--worker"
  double est_s = 0;               // estimated duration in seconds
  int clock = 0;                  // GPU clock to lock in MHz, 0 for none
};

// The event that opens a step in the run's events. A step passed over
// without running shows no duration and no clock.
std::string step_event_json(const Step& step, bool passed_over);
// The event that closes a step with its status ("ok", "skipped", ...).
std::string step_end_json(const Step& step, std::string_view status);

}  // namespace orvel::tester
