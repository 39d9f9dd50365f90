// The CPU side of the worker, run as the real program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace {

ProgramResult worker(std::vector<std::string> args) {
  args.insert(args.begin(), {ORVEL_GPU_EXE, "--worker"});
  return run_program(args);
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST(CpuWorker, CpuMixRunsToItsEnd) {
  const ProgramResult r = worker({"--test", "cpu_mix", "--seconds", "2", "--seed", "5"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto lines = split_lines(r.output);
  ASSERT_GE(lines.size(), 5u) << r.output;
  EXPECT_EQ(lines[0], R"({"ev":"start","test":"cpu_mix"})");
  EXPECT_TRUE(starts_with(lines[1], R"({"ev":"cpu_info","kind":"mix","cpus":)")) << lines[1];
  EXPECT_TRUE(starts_with(lines[2], R"({"ev":"cpu_tick","kind":"mix","t":)")) << lines[2];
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
  const ProgramResult r = worker({"--test", "ram", "--max-gb", "0.5", "--passes", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto lines = split_lines(r.output);
  ASSERT_EQ(lines.size(), 1u + 1 + 6 + 1 + 1) << r.output;  // passes raised to 1
  EXPECT_EQ(lines[0], R"({"ev":"start","test":"ram"})");
  EXPECT_TRUE(starts_with(lines[1], R"({"ev":"ram_info","tested_mb":512,"available_mb":)"));
  EXPECT_TRUE(starts_with(lines[8], R"({"ev":"result","kind":"ram","tested_mb":512,"passes":1,"errors":0,)"))
      << lines[8];
  EXPECT_EQ(lines[9], R"({"ev":"end"})");
}

TEST(CpuWorker, DiskInAFolder) {
  std::string tmpl = std::string(ORVEL_BINARY_DIR) + "/disk-worker-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const ProgramResult r = worker({"--test", "disk", "--path", tmpl, "--max-gb", "0.01", "--label", "x"});
  const bool empty = std::filesystem::is_empty(tmpl);
  std::filesystem::remove_all(tmpl);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(empty);
  const auto lines = split_lines(r.output);
  ASSERT_EQ(lines.size(), 4u) << r.output;
  EXPECT_EQ(lines[1], R"({"ev":"disk_tick","phase":"write","mb":0})");
  EXPECT_TRUE(starts_with(lines[2], R"({"ev":"result","kind":"disk","path":")" + tmpl +
                                        R"(","label":"x","tested_mb":16,"errors":0,)"))
      << lines[2];
  EXPECT_NE(lines[2].find(R"(,"error":""})"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], R"({"ev":"end"})");
}

TEST(CpuWorker, UnknownTestNames) {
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
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(ORVEL_GPU_EXE, ORVEL_GPU_EXE, "--worker", "--test", "disk", "--path", dir.c_str(),
          "--max-gb", "0.25", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  while (out.find("disk_tick") == std::string::npos) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  const bool empty = std::filesystem::is_empty(dir);
  std::filesystem::remove_all(dir);
  EXPECT_NE(out.find("disk_tick"), std::string::npos) << out;
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_TRUE(empty);
}

}  // namespace orvel::tester
