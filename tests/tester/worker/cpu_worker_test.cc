// The CPU side of the worker, run as the real program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/text.h"
#include "platform/process.h"
#include "tester/worker/line_protocol.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace {

// Runs the program in worker mode with the given words and returns its exit code and standard
// output.
ProgramResult worker(std::vector<std::string> args) {
  args.insert(args.begin(), {ORVEL_GPU_EXE, "--worker"});
  return run_program(args);
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Starts the worker with `args` and its standard output on a pipe whose read
// end is returned in `out`; the pid, or -1.
pid_t start_piped_worker(const std::vector<std::string>& args, int& out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output becomes the pipe's write end; both original descriptors are
    // closed so only fd 1 holds it.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<const char*> argv = {ORVEL_GPU_EXE, "--worker"};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    execv(ORVEL_GPU_EXE, const_cast<char* const*>(argv.data()));
    // _exit ends a child whose exec failed without running the parent's cleanup; 127 marks that
    // failure.
    _exit(127);
  }
  // The parent drops its write end, so a read returns 0 once the worker is gone.
  close(fds[1]);
  out = fds[0];
  return pid;
}

}  // namespace

TEST(CpuWorker, CpuMixRunsToItsEnd) {
  const ProgramResult r = worker({"--test", "cpu_mix", "--seconds", "2", "--seed", "5"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto lines = split_lines(r.output);
  ASSERT_GE(lines.size(), 5u) << r.output;
  EXPECT_EQ(lines[0], R"({"ev":"start","test":"cpu_mix"})");
  EXPECT_TRUE(starts_with(lines[1], R"({"ev":"cpu_info","kind":"mix","cpus":)")) << lines[1];
  EXPECT_TRUE(starts_with(lines[2], R"({"ev":"cpu_tick","kind":"mix","t":)")) << lines[2];
  // The result is the second-to-last line and the end marker the last.
  EXPECT_TRUE(starts_with(lines[lines.size() - 2], R"({"ev":"result","kind":"cpu_mix","seconds":)"));
  EXPECT_NE(lines[lines.size() - 2].find(R"("mismatch":0,"badcpu":{}})"), std::string::npos);
  EXPECT_EQ(lines.back(), R"({"ev":"end"})");
}

TEST(CpuWorker, SingleGemmFromAboveEveryCpu) {
  const ProgramResult r =
      worker({"--test", "cpu_single_gemm", "--seconds", "1", "--from", "100000"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto lines = split_lines(r.output);
  ASSERT_EQ(lines.size(), 4u) << r.output;
  EXPECT_TRUE(starts_with(lines[1], R"({"ev":"cpu_info","kind":"gemm",)"));
  EXPECT_TRUE(starts_with(lines[2], R"({"ev":"result","kind":"cpu_single_gemm","cpus":)"));
  EXPECT_EQ(lines[3], R"({"ev":"end"})");
}

TEST(CpuWorker, RamHalfGigabyte) {
  // A pass count of 0 is raised to one, and 0.5 GB is tested as 512 MB.
  const ProgramResult r = worker({"--test", "ram", "--max-gb", "0.5", "--passes", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto lines = split_lines(r.output);
  // Ten lines: start, ram_info, six lines before the result, the result, and end.
  ASSERT_EQ(lines.size(), 1u + 1 + 6 + 1 + 1) << r.output;  // passes raised to 1
  EXPECT_EQ(lines[0], R"({"ev":"start","test":"ram"})");
  EXPECT_TRUE(starts_with(lines[1], R"({"ev":"ram_info","tested_mb":512,"available_mb":)"));
  EXPECT_TRUE(starts_with(lines[8], R"({"ev":"result","kind":"ram","tested_mb":512,"passes":1,"errors":0,)"))
      << lines[8];
  EXPECT_EQ(lines[9], R"({"ev":"end"})");
}

TEST(CpuWorker, DiskInAFolder) {
  std::string tmpl = std::string(ORVEL_BINARY_DIR) + "/disk-worker-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so tmpl then names the new folder.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const ProgramResult r = worker({"--test", "disk", "--path", tmpl, "--max-gb", "0.01", "--label", "x"});
  // Emptiness is checked before removal, so the worker must have removed its own test file.
  const bool empty = std::filesystem::is_empty(tmpl);
  std::filesystem::remove_all(tmpl);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(empty);
  const auto lines = split_lines(r.output);
  ASSERT_EQ(lines.size(), 5u) << r.output;
  EXPECT_EQ(lines[1], R"({"ev":"disk_tick","phase":"write","mb":0})");
  EXPECT_EQ(lines[2], R"({"ev":"disk_tick","phase":"read","mb":0})");
  // 0.01 GB is reported as 16 tested MB with zero errors, and the result ends with an empty
  // "error" field.
  EXPECT_TRUE(starts_with(
      lines[3], R"({"ev":"result","kind":"disk","path":")" + tmpl + R"(","label":"x","tested_mb":16,"errors":0,)"))
      << lines[3];
  EXPECT_NE(lines[3].find(R"(,"error":""})"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], R"({"ev":"end"})");
}

TEST(CpuWorker, UnknownTestNames) {
  // Only complete names are accepted: "cpu_single" without a kind and names with a wrong or
  // missing suffix fail with exit 2, after the start line and one error line.
  for (const char* name : {"cpu_mixx", "cpu_single", "cpu_", "cpu_single_"}) {
    const ProgramResult r = worker({"--test", name});
    EXPECT_EQ(r.exit_code, 2) << name;
    EXPECT_EQ(r.output, std::string(R"({"ev":"start","test":")") + name + "\"}\n" +
                            R"({"ev":"error","msg":"unknown test )" + name + "\"}\n");
  }
}

// The file has no name while the test runs, so a worker killed as hung (or
// with its runner) leaves nothing behind.
TEST(CpuWorker, KilledDiskTestLeavesNoFile) {
  std::string dir = std::string(ORVEL_BINARY_DIR) + "/disk-kill-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  int output = -1;
  const pid_t pid = start_piped_worker({"--test", "disk", "--path", dir, "--max-gb", "0.25"}, output);
  ASSERT_GT(pid, 0);
  std::string out;
  char buf[256];
  // Reading stops at the first disk_tick so the kill lands while the disk test is under way; a
  // read of 0 or less ends the loop on end of file or error.
  while (out.find("disk_tick") == std::string::npos) {
    const ssize_t n = read(output, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  kill(pid, SIGKILL);
  int status = 0;
  // Reaps the child so its status can be checked.
  waitpid(pid, &status, 0);
  close(output);
  const bool empty = std::filesystem::is_empty(dir);
  std::filesystem::remove_all(dir);
  EXPECT_NE(out.find("disk_tick"), std::string::npos) << out;
  // WIFSIGNALED shows the worker died from the kill instead of finishing first.
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_TRUE(empty);
}

// A worker whose runner is gone finds out at its next line: the write fails,
// and the test ends there instead of running its whole length. The disk
// test's file has no name by then, so nothing is left behind.
TEST(CpuWorker, LostOutputEndsTheTestEarly) {
  std::string dir = std::string(ORVEL_BINARY_DIR) + "/lost-output-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::vector<std::vector<std::string>> cases = {
      {"--test", "cpu_mix", "--seconds", "60"},
      {"--test", "cpu_single_gemm", "--seconds", "60"},
      {"--test", "ram", "--max-gb", "0.25", "--passes", "50"},
      {"--test", "disk", "--path", dir, "--max-gb", "0.25"},
  };
  for (const auto& args : cases) {
    int output = -1;
    const pid_t pid = start_piped_worker(args, output);
    ASSERT_GT(pid, 0);
    char buf[64];
    const bool started = read(output, buf, sizeof buf) > 0;  // the start line is out: the test runs
    // Closing the only read end makes the worker's next write fail.
    close(output);
    WaitResult r = wait_process(pid, 20000);
    // A worker still running after the wait is killed and reaped so no process outlives the loop;
    // the expectations below then fail.
    if (r.outcome == WaitOutcome::kRunning) {
      kill(pid, SIGKILL);
      wait_process(pid, 10000);
    }
    EXPECT_TRUE(started) << args[1];
    // The worker must exit by itself with kOutputLostExitCode rather than be ended by a signal.
    EXPECT_EQ(r.outcome, WaitOutcome::kExited) << args[1];
    EXPECT_EQ(r.value, kOutputLostExitCode) << args[1];
  }
  // No disk file may remain after the disk case ended early.
  const bool empty = std::filesystem::is_empty(dir);
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(empty);
}

}  // namespace orvel::tester
