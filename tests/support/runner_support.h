// Helpers for the tests of the tester's Runner: quick timings, a stand-in
// worker that only answers the probe, and readers of the recorded events.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/json/flat_json.h"
#include "tester/runner/runner.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

// The product's timings with a monitor that samples every 20 ms.
inline RunnerOptions quick_options() {
  RunnerOptions o;
  o.timing.monitor_period_ms = 20;
  return o;
}

// The same with `step_runner` in place of the worker launches.
inline RunnerOptions quick_options(StepRunner step_runner) {
  RunnerOptions o = quick_options();
  o.step_runner = std::move(step_runner);
  return o;
}

// A stand-in for the worker, in `dir`, that prints `output` for
// `--worker --info` (and for anything else); output is read from info.txt
// at each start, so a test may change it.
inline std::string info_script(const TempDir& dir, const std::string& output) {
  std::string path = dir.file("fake-worker.sh");
  write_file(dir.file("info.txt"), output);
  write_file(path, "#!/bin/sh\ncat '" + dir.file("info.txt") + "'\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// The events whose "ev" is `ev`, in order.
inline std::vector<std::string> events_of(const std::vector<std::string>& events, const std::string& ev) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (json_get_string(e, "ev") == ev) out.push_back(e);
  }
  return out;
}

}  // namespace orvel::tester
