// The registry of worker tests: every registered name reaches its own test
// on its own side, run as the real program against the simulated driver.
#include "tester/worker/worker_tests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tester/worker/gpu_worker_support.h"

namespace orvel::tester {

namespace {

// Short runs: one calibration launch, no measured phase, no VRAM chunk, a
// 512 MiB gemm buffer, fast perf kernels.
constexpr const char* kQuick = "launch_delay_ms=95;mem_free_mb=600";
constexpr const char* kFastPerf =
    "fp32_tflops=1000;fp64_tflops=1000;int32_tiops=1000;tensor_tflops=1000";

struct NamedRun {
  std::string name;  // as given to --test
  std::string config;
  std::vector<std::string> args;
  std::string result_kind;  // of the line that shows the test ran
  bool gemm_buffer = false;
};

// The runs that exercise `test`: the isolation family once per stress kind.
std::vector<NamedRun> runs_of(const WorkerTest& test, const std::string& scratch) {
  const std::string name(test.name);
  const std::vector<std::string> zero = {"--seconds", "0"};
  auto gemm = [](const WorkerTest& t) { return is_gemm_buffer(kernel_info(*t.stress_kernel).operands); };
  switch (test.kind) {
    case TestKind::kIsolate: {
      std::vector<NamedRun> runs;
      for (const WorkerTest& t : worker_tests())
        if (t.stress_kernel)
          runs.push_back({name + std::string(t.name), kQuick, zero, name + std::string(t.name),
                          gemm(t)});
      return runs;
    }
    case TestKind::kPerf: return {{name, kFastPerf, {}, name}};
    case TestKind::kRam: return {{name, "", {"--max-gb", "0.25"}, name}};
    case TestKind::kDisk: return {{name, "", {"--path", scratch, "--max-gb", "0.01"}, name}};
    case TestKind::kSms: return {{name, kQuick, {}, ""}};
    default: return {{name, kQuick, zero, name, test.stress_kernel && gemm(test)}};
  }
}

}  // namespace

TEST(WorkerTests, EveryRegisteredTestRunsOnItsSide) {
  TempDir scratch;
  for (const WorkerTest& test : worker_tests()) {
    for (const NamedRun& r : runs_of(test, scratch.path())) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(find_worker_test(r.name), &test);
      WorkerRun run = run_worker(r.config, [&] {
        std::vector<std::string> argv = {"--test", r.name};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        return argv;
      }());
      ASSERT_EQ(run.exit_code, 0) << run.last();
      ASSERT_GE(run.lines.size(), 3u);
      // Only the GPU side names the multiprocessors in its start line.
      const std::string start = R"({"ev":"start","test":")" + r.name + "\"";
      if (test.side == WorkerSide::kGpu)
        EXPECT_EQ(run.lines.front().rfind(start + R"(,"sms":4,)", 0), 0u) << run.lines.front();
      else
        EXPECT_EQ(run.lines.front(), start + "}");
      EXPECT_EQ(run.last(), R"({"ev":"end"})");
      if (r.result_kind.empty()) {
        EXPECT_EQ(run.lines[1], R"({"ev":"sms","ids":[0,1,2,3]})");
      } else {
        ASSERT_EQ(run.of("result").size(), 1u);
        EXPECT_EQ(field(run.of("result")[0], "kind"), "\"" + r.result_kind + "\"");
      }
      EXPECT_EQ(run.of("gemm_info"),
                r.gemm_buffer ? std::vector<std::string>{R"({"ev":"gemm_info","buffer_mb":512})"}
                              : std::vector<std::string>{});
      EXPECT_TRUE(run.of("error").empty()) << run.of("error")[0];
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST(WorkerTests, NamesNoTestHas) {
  // Routed by prefix, rejected by the side that gets them.
  struct Case {
    const char* name;
    WorkerSide side;
  } cases[] = {{"cpu_mixx", WorkerSide::kCpu}, {"cpu", WorkerSide::kGpu},
               {"bogus", WorkerSide::kGpu},    {"isolate", WorkerSide::kGpu},
               {"ALU", WorkerSide::kGpu},      {"", WorkerSide::kGpu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_worker_test(c.name), nullptr);
    EXPECT_EQ(worker_side(c.name), c.side);
  }
  // The isolation family takes any kind; a kind no stress test has is
  // reported by the test itself as unsupported.
  EXPECT_EQ(find_worker_test("isolate_bogus")->kind, TestKind::kIsolate);
  EXPECT_EQ(find_stress_test("isolate_alu"), nullptr);
  EXPECT_EQ(find_stress_test("vram"), nullptr);
}

}  // namespace orvel::tester
