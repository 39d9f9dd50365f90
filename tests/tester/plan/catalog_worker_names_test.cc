// The plans spell the worker's test names as text (the --test of each step):
// every name any plan can hold must be one the worker's registry runs, on
// the side the step's group runs on, so that renaming a worker test breaks
// here and not in a user's run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tester/plan/catalog.h"
#include "tester/worker/worker_tests.h"

namespace orvel::tester {

namespace {

// A machine that gets every kind of step: a GPU whose clocks can be locked,
// processors, memory, a fixed drive and a USB stick.
PlanInputs machine(const std::string& cc) {
  PlanInputs in;
  in.gpu.name = "Test GPU";
  in.gpu.cc = cc;
  in.gpu.sms = 4;
  in.gpu.vram_mb = 8192;
  in.gpu.max_clock = 1800;
  in.can_lock_clocks = true;
  in.gpu_present = true;
  in.hw_threads = 8;
  in.avail_bytes = 8LL << 30;
  in.drives = {{"/", "/var/tmp", "Disc /"}, {"/media/u/STICK", "/media/u/STICK", "Disc /media/u/STICK (STICK) (USB)"}};
  return in;
}

// Every plan of `in`, named for the failure messages.
std::vector<std::pair<std::string, std::vector<Step>>> every_plan(const PlanInputs& in) {
  std::vector<std::pair<std::string, std::vector<Step>>> plans;
  for (Preset p : {Preset::kRapid, Preset::kComplet, Preset::kMaxim, Preset::kEroare, Preset::kHarta})
    plans.emplace_back(std::string("preset ") + to_text(p), build_preset_plan(in, p));
  const std::vector<CatalogGroup> catalog = build_catalog(in);
  for (const CatalogGroup& g : catalog) plans.emplace_back("group " + g.id, g.steps);
  return plans;
}

// The value after "--test", or "" when the step has none.
std::string test_name(const Step& step) {
  auto it = std::find(step.args.begin(), step.args.end(), "--test");
  return it != step.args.end() && it + 1 != step.args.end() ? *(it + 1) : "";
}

}  // namespace

TEST(CatalogWorkerNames, EveryStepNamesARegisteredTestOnItsSide) {
  std::vector<std::string> seen;
  // Older cards get other kernels (no tensor cores, no asynchronous copies);
  // an empty capability counts as the newest.
  for (const char* cc : {"6.1", "7.5", "8.6", ""}) {
    for (const auto& [plan, steps] : every_plan(machine(cc))) {
      for (const Step& step : steps) {
        SCOPED_TRACE("cc " + std::string(cc) + ", " + plan + ", step " + step.id);
        const std::string name = test_name(step);
        if (step.group == StepGroup::kMap) {
          // The runner drives the core map itself.
          EXPECT_EQ(name, "");
          continue;
        }
        ASSERT_NE(name, "") << "a worker step without --test";
        const WorkerTest* test = find_worker_test(name);
        ASSERT_NE(test, nullptr) << "the worker has no test " << name;
        if (test->kind == TestKind::kIsolate) {
          EXPECT_NE(find_stress_test(name.substr(test->name.size())), nullptr)
              << name << " isolates a kind that is no stress test";
        }
        const WorkerSide side = needs_no_gpu(step.group) ? WorkerSide::kCpu : WorkerSide::kGpu;
        EXPECT_EQ(test->side, side) << name;
        seen.push_back(name);
      }
    }
  }
  // The walk reached the steps of every side and family.
  for (const char* name :
       {"alu", "isolate_alu", "gemma", "vram", "pcie", "perf", "cpu_mix", "cpu_single_gemm", "ram", "disk"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name;
}

}  // namespace orvel::tester
