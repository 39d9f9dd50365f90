// Whole plans on the simulated CUDA driver and NVML, through the real
// program: the terminal mode's verdict and exit code, and an isolation step
// that resumes after a crashing SM. Each run takes about a minute.
#include <gtest/gtest.h>

#include "common/text.h"
#include "tester/flat_json.h"
#include "tester/json_check.h"
#include "tester/runner.h"
#include "tests/nvml_sim_support.h"
#include "tests/runner_test_peer.h"
#include "tests/test_support.h"

namespace {

// A small GPU without tensor cores keeps the rapid plan short.
constexpr char kSimGpu[] = "cc=6.1;sms=4";

std::string sim_library_path() { return std::string(SIM_CUDA_DIR) + ":" + SIM_NVML_DIR; }

// Why the GPU tests cannot run on the simulator in this build, "" when they
// can.
std::string gpu_worker_missing() {
  ProgramResult r = run_program({ORVEL_GPU_EXE, "--worker", "--test", "alu", "--seconds", "0.1"},
                                {"LD_LIBRARY_PATH=" + sim_library_path(), std::string("ORVEL_SIM_CUDA=") + kSimGpu});
  if (r.output.find("\"ev\":\"end\"") != std::string::npos) return "";
  return "the GPU worker does not run on the simulator in this build: " + r.output.substr(0, 200);
}

// The tests of the rapid plan that this build's worker lacks, "" when none.
std::string rapid_tests_missing() {
  std::string missing;
  for (const char* test : {"perf", "vram", "pcie"}) {
    ProgramResult r = run_program({ORVEL_GPU_EXE, "--worker", "--test", test, "--passes", "1", "--seconds", "0.1"},
                                  {"LD_LIBRARY_PATH=" + sim_library_path(), std::string("ORVEL_SIM_CUDA=") + kSimGpu});
    if (r.output.find("not available in this build") != std::string::npos) missing += std::string(" ") + test;
  }
  return missing;
}

ProgramResult run_rapid(const std::string& data, const std::string& cuda_config) {
  return run_program({ORVEL_GPU_EXE, "--run", "rapid", "--data", data},
                     {"LD_LIBRARY_PATH=" + sim_library_path(), "ORVEL_SIM_CUDA=" + cuda_config, "ORVEL_SIM_NVML=devices=1"});
}

std::string summary_line(const std::string& output) {
  for (const auto& l : split_lines(output)) {
    if (l.rfind("{\"ev\":\"summary\"", 0) == 0) return l;
  }
  return "";
}

}  // namespace

TEST(TerminalSim, HealthyGpuPassesTheRapidPlan) {
  if (std::string why = gpu_worker_missing(); !why.empty()) GTEST_SKIP() << why;
  if (std::string missing = rapid_tests_missing(); !missing.empty()) {
    GTEST_SKIP() << "the worker of this build lacks the tests" << missing << " of the rapid plan";
  }
  TempDir dir;
  ProgramResult r = run_rapid(dir.file("data"), kSimGpu);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("\n[1/6] "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nRESULT: PASS - no errors found\n"), std::string::npos) << r.output;
  std::string summary = summary_line(r.output);
  EXPECT_TRUE(is_json_object(summary)) << summary;
  EXPECT_NE(summary.find("\"perf\":{"), std::string::npos);
  EXPECT_NE(summary.find("\"vram\":{"), std::string::npos);
  EXPECT_NE(summary.find("\"pcie\":{"), std::string::npos);
}

TEST(TerminalSim, FaultySmFailsTheRapidPlan) {
  if (std::string why = gpu_worker_missing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ProgramResult r = run_rapid(dir.file("data"), std::string(kSimGpu) + ";fault_sm=2;fault=corrupt");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("\nRESULT: FAIL - errors found (see above)\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("    ! eroare SM 2 "), std::string::npos);
  std::string summary = summary_line(r.output);
  EXPECT_NE(summary.find("\"bad_sms\":{\"2\":{"), std::string::npos) << summary;
  EXPECT_NE(read_whole_file(dir.file("data/cores.jsonl")).find("\"sm\":2,\"kind\":\"mismatch\""), std::string::npos);
}

// The real worker crashes on SM 1 only when it runs alone there: the runner
// resumes the isolation from SM 2 and the plan goes on.
TEST(TerminalSim, IsolationResumesAfterACrashingSm) {
  if (std::string why = gpu_worker_missing(); !why.empty()) GTEST_SKIP() << why;
  ScopedEnv ld("LD_LIBRARY_PATH", sim_library_path());
  ScopedEnv cuda("ORVEL_SIM_CUDA", std::string(kSimGpu) + ";fault_sm=1;fault=crash;fault_when=isolated");
  TempDir dir;
  RunnerTiming timing;
  timing.resume_pause_ms = 50;
  Runner r(ORVEL_GPU_EXE, dir.file("data"), timing);
  GpuDesc gpu;
  gpu.sms = 4;
  gpu.cc = "6.1";
  std::vector<Step> plan = {add_isolate_step(4, "alu", 0.3, "Izolare"), add_cores_step("alu", 1, "Toate")};
  ASSERT_EQ(RunnerTestPeer::begin_run(r, plan, gpu), "");
  r.join();
  std::vector<std::string> events = RunnerTestPeer::events(r);
  std::string resume, statuses;
  for (const auto& e : events) {
    if (json_get_string(e, "ev") == "resume") resume = e;
    if (json_get_string(e, "ev") == "step_end") statuses += json_get_string(e, "status") + ";";
  }
  EXPECT_NE(resume.find(R"({"ev":"resume","from":2})"), std::string::npos) << resume;
  EXPECT_EQ(statuses, "crash;ok;");
  std::string summary = r.last_summary();
  EXPECT_NE(summary.find("\"bad_sms\":{\"1\":{\"mismatch\":0,\"crash\":1,"), std::string::npos) << summary;
}
