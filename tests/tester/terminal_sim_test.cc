// Whole plans on the simulated CUDA driver and NVML, through the real
// program: the terminal mode's verdict and exit code, its quit signals, and
// an isolation step that resumes after a crashing SM. Each whole plan takes
// about a minute.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/base/text.h"
#include "common/json/flat_json.h"
#include "common/json/json_check.h"
#include "tester/runner/runner.h"
#include "tests/support/eventually.h"
#include "tests/support/nvml_sim_support.h"
#include "tests/support/test_support.h"
#include "tests/tester/runner/runner_test_peer.h"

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
  EXPECT_NE(read_test_file(dir.file("data/cores.jsonl")).find("\"sm\":2,\"kind\":\"mismatch\""), std::string::npos);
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

// orvel-gpu --run rapid on the simulator, its standard output and error
// read through one pipe; the plan's workers carry this run's tag.
class TerminalRun {
 public:
  // `more_env`: variables put before the test's own environment.
  explicit TerminalRun(const std::string& data, const std::vector<std::string>& more_env = {})
      : tag_("ORVEL_TEST_TAG=" + data) {
    std::vector<std::string> env_strings = {"LD_LIBRARY_PATH=" + sim_library_path(),
                                            std::string("ORVEL_SIM_CUDA=") + kSimGpu, "ORVEL_SIM_NVML=devices=1", tag_};
    env_strings.insert(env_strings.end(), more_env.begin(), more_env.end());
    for (char** e = environ; *e; ++e) env_strings.push_back(*e);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = ORVEL_GPU_EXE, run = "--run", plan = "rapid", data_opt = "--data", data_dir = data;
    char* argv[] = {exe.data(), run.data(), plan.data(), data_opt.data(), data_dir.data(), nullptr};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_fd_ = fds[0];
  }
  ~TerminalRun() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // Reads the output until it contains `text` or it ends; a generous bound
  // only catches a hang.
  bool read_until(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (output_.find(text) == std::string::npos && !ended_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n > 0) {
        output_.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        ended_ = true;
      }
    }
    return output_.find(text) != std::string::npos;
  }
  // Reads to the end of the output and reaps the program: its wait status,
  // -1 when it did not end within the bound.
  int finish() {
    read_until(std::string(1, '\0'));  // never printed: reads to the end
    if (!ended_) return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return status;
  }
  // The plan's workers still alive: processes with this run's tag and a test.
  int workers() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(pid_)) continue;
      std::string env = read_test_file(e.path().string() + "/environ");
      std::string cmdline = read_test_file(e.path().string() + "/cmdline");
      if (env.find(tag_ + '\0') != std::string::npos && cmdline.find(std::string("--test") + '\0') != std::string::npos) {
        ++n;
      }
    }
    return n;
  }

 private:
  std::string tag_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool ended_ = false;
  bool reaped_ = false;
  std::string output_;
};

// The first quit signal (Ctrl+C or a termination request) stops the run as
// the page's Stop does: the worker ends, the summary is written and printed
// with the verdict "stopped", and the program says once that it is stopping.
TEST(TerminalSim, QuitSignalStopsTheRunWithItsSummary) {
  if (std::string why = gpu_worker_missing(); !why.empty()) GTEST_SKIP() << why;
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    TerminalRun run(dir.file("data"));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.read_until("\n[1/")) << run.output();
    kill(run.pid(), sig);
    const int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status)) << status << run.output();
    EXPECT_EQ(WEXITSTATUS(status), 1) << run.output();
    const std::string& out = run.output();
    const size_t told = out.find("orvel-gpu: stopping the run");
    EXPECT_NE(told, std::string::npos) << out;
    EXPECT_EQ(out.find("orvel-gpu: stopping the run", told + 1), std::string::npos) << out;
    const std::string summary = summary_line(out);
    EXPECT_EQ(json_get_string(summary, "verdict"), "stopped") << out;
    EXPECT_EQ(json_get_string(summary, "reason"), "user") << out;
    EXPECT_NE(out.find("\nRESULT: STOPPED\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\n[6/"), std::string::npos) << out;  // the plan did not run to its end
    EXPECT_EQ(run.workers(), 0);
    std::string run_file;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("data/runs"))) {
      run_file = read_test_file(e.path().string());
    }
    EXPECT_NE(run_file.find("\"verdict\":\"stopped\""), std::string::npos) << run_file;
  }
}

// A second quit signal while the first one's stop is under way ends the
// program at once with 128 + signal, whatever the run thread does with the
// end of its worker: no crash is taken for it, nothing more is printed, and
// the running worker goes with the program.
TEST(TerminalSim, SecondQuitSignalEndsTheRunAndItsWorker) {
  if (std::string why = gpu_worker_missing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  TerminalRun run(dir.file("data"));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.read_until("\n[1/")) << run.output();
  ASSERT_TRUE(eventually([&] { return run.workers() > 0; }, 60000));
  // Both signals are pending before the program goes on (stopped until they
  // are), so the run cannot end between them; SIGINT, the lower number, is
  // taken first.
  kill(run.pid(), SIGSTOP);
  int stop_status = 0;
  ASSERT_EQ(waitpid(run.pid(), &stop_status, WUNTRACED), run.pid());
  ASSERT_TRUE(WIFSTOPPED(stop_status)) << stop_status;
  kill(run.pid(), SIGINT);
  kill(run.pid(), SIGTERM);
  kill(run.pid(), SIGCONT);
  const int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status)) << status << run.output();
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << run.output();
  EXPECT_EQ(run.output().find("RESULT:"), std::string::npos) << run.output();
  EXPECT_EQ(run.output().find("ended unexpectedly"), std::string::npos) << run.output();
  EXPECT_EQ(read_test_file(dir.file("data/cores.jsonl")).find("crash"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return run.workers() == 0; })) << run.workers() << " workers left";
}

// A second quit signal ends the program at once however late it comes: here
// after the first one's stop has ended the run and its result is printed,
// while the program waits on its way out for its monitor, whose NVML call
// hangs (the simulated NVML reads its state file on every call, and a FIFO
// that no one writes holds the call).
TEST(TerminalSim, SecondQuitSignalEndsAProgramStuckAfterItsRun) {
  if (std::string why = gpu_worker_missing(); !why.empty()) GTEST_SKIP() << why;
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    const std::string state = dir.file("nvml-state");
    write_file(state, "");
    TerminalRun run(dir.file("data"), {"ORVEL_SIM_NVML_STATE=" + state});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.read_until("\n[1/")) << run.output();
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(rename(dir.file("fifo").c_str(), state.c_str()), 0);
    // A writer can open the FIFO only once a reader holds it: the monitor is
    // in its NVML call, and stays there while the writer is open and silent.
    int writer = -1;
    ASSERT_TRUE(eventually([&] { return (writer = open(state.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
    kill(run.pid(), sig);
    ASSERT_TRUE(run.read_until("\nRESULT: STOPPED\n")) << run.output();
    kill(run.pid(), sig);
    const int status = run.finish();
    close(writer);
    ASSERT_TRUE(WIFEXITED(status)) << status << run.output();
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << run.output();
  }
}

}  // namespace orvel::tester
