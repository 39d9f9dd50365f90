// Whole plans on the simulated CUDA driver and NVML, through the real
// program: the terminal mode's verdict and exit code, and an isolation step
// that resumes after a crashing SM. Each run takes about a minute.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/text.h"
#include "common/json/flat_json.h"
#include "common/json/json_check.h"
#include "tester/runner/runner.h"
#include "tests/support/nvml_sim_support.h"
#include "tests/tester/runner/runner_test_peer.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace {

// A small GPU without tensor cores, with little free memory for the VRAM
// test, keeps the rapid plan near a minute.
constexpr char kSimGpu[] = "cc=6.1;sms=4;mem_total_mb=1024;mem_free_mb=640";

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
  RunnerOptions options;
  options.timing.resume_pause_ms = 50;
  Runner r(ORVEL_GPU_EXE, dir.file("data"), options);
  GpuDesc gpu;
  gpu.sms = 4;
  gpu.cc = "6.1";
  std::vector<Step> plan = {isolate_step(4, "alu", 0.3, "Izolare"), cores_step("alu", 1, "Toate")};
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

// The terminal mode runs on through one quit signal; a second one ends it at
// once with 128 + signal, and the running worker goes with it.
TEST(TerminalSim, SecondQuitSignalEndsTheRunAndItsWorker) {
  if (std::string why = gpu_worker_missing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string tag = "ORVEL_TEST_TAG=" + dir.path();
  std::vector<std::string> env_strings = {"LD_LIBRARY_PATH=" + sim_library_path(),
                                          std::string("ORVEL_SIM_CUDA=") + kSimGpu, "ORVEL_SIM_NVML=devices=1", tag};
  for (char** e = environ; *e; ++e) env_strings.push_back(*e);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = ORVEL_GPU_EXE, run = "--run", plan = "rapid", data_opt = "--data", data = dir.file("data");
  char* argv[] = {exe.data(), run.data(), plan.data(), data_opt.data(), data.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  // The plan's workers: processes that carry this test's tag and a test name.
  auto tagged = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(pid)) continue;
      std::string env = read_whole_file(e.path().string() + "/environ");
      std::string cmdline = read_whole_file(e.path().string() + "/cmdline");
      if (env.find(tag + '\0') != std::string::npos && cmdline.find(std::string("--test") + '\0') != std::string::npos) {
        ++n;
      }
    }
    return n;
  };
  // Wait for a worker of the plan.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tagged() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(tagged(), 0);
  kill(pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still running
  kill(pid, SIGTERM);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  // The worker gets its kill when its parent ends; it may take a moment to go.
  const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tagged() != 0 && std::chrono::steady_clock::now() < gone_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(tagged(), 0);
}

}  // namespace orvel::tester
