/*
 * Exercises ChildProcess, spawn_process, ChildRegistry and run_capture against real sh, sleep and
 * true processes. spawn_process starts a program in a group of its own, with stdin on /dev/null
 * and stdout and stderr sharing one pipe. read_line cuts that pipe into lines under a time limit.
 * wait reaps the child once and maps how it ended to an exit code, and kill ends the whole group.
 * A registry lets kill_all end the groups of the children spawned into it, and run_capture runs a
 * command with bounded output and a time limit. /proc is read to see descriptors, groups and
 * leftover processes.
 */
#include "tester/runner/child_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/base/text.h"
#include "tests/support/eventually.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed seconds on the steady clock, immune to wall-clock changes.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Starts /bin/sh -c `script` (extra words become $0, $1 ...).
void start_sh(ChildProcess& child, const std::string& script, std::vector<std::string> extra = {}) {
  // With sh -c, the first extra word becomes $0, not $1.
  std::vector<std::string> args = {"-c", script};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string err;
  ASSERT_TRUE(spawn_process("/bin/sh", args, child, err)) << err;
  EXPECT_GT(child.pid(), 0);
}

// The entry stays while the process runs and also while it is an unreaped zombie, so its absence
// means the process was reaped.
bool proc_entry_exists(int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(ChildProcessReadLine, SplitsLinesDropsOneCrAndReturnsTheBareLastLineOnce) {
  ChildProcess child;
  // Expected: "a\r\n" gives "a", and "\n\n" gives "b" then "". "x\r\r\n" gives "x\r" because only
  // one CR is dropped. "last\r" has no LF and comes back as it is, once, before kEnded.
  start_sh(child, "printf 'a\\r\\nb\\n\\nx\\r\\r\\nlast\\r'");
  std::vector<std::string> lines;
  std::string line;
  LineRead r;
  while ((r = child.read_line(line, 5000)) == LineRead::kLine) lines.push_back(line);
  EXPECT_EQ(r, LineRead::kEnded);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "x\r", "last\r"}));
  EXPECT_EQ(child.read_line(line, 0), LineRead::kEnded);  // stays ended
  EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcessReadLine, TimeOutKeepsThePartialLine) {
  TempDir dir;
  ChildProcess child;
  // The rest comes only once the test has seen the time-out.
  start_sh(child, "printf part; while [ ! -e \"$0\" ]; do sleep 0.01; done; printf 'ial\\nnext\\n'",
           {dir.file("go")});
  std::string line;
  EXPECT_EQ(child.read_line(line, 300), LineRead::kTimedOut);
  write_file(dir.file("go"), "");
  ASSERT_EQ(child.read_line(line, 10000), LineRead::kLine);
  // The buffered "part" was neither returned nor lost at the time-out, and joins the later bytes.
  EXPECT_EQ(line, "partial");
  ASSERT_EQ(child.read_line(line, 10000), LineRead::kLine);
  EXPECT_EQ(line, "next");
  EXPECT_EQ(child.read_line(line, 10000), LineRead::kEnded);
}

TEST(ChildProcessReadLine, ZeroTimeOutOnAnEmptyPipeReturnsAtOnce) {
  ChildProcess child;
  std::string err;
  ASSERT_TRUE(spawn_process("/bin/sleep", {"30"}, child, err)) << err;
  std::string line;
  auto t0 = Clock::now();
  EXPECT_EQ(child.read_line(line, 0), LineRead::kTimedOut);
  // Generous bound; it only has to stay well below the child's 30 seconds.
  EXPECT_LT(seconds_since(t0), 15.0);  // not the child's 30 s
}

TEST(ChildProcessReadLine, EndlessOutputWithoutLineFeedComesInBoundedPieces) {
  ChildProcess child;
  // 2,500,000 bytes of 'x' with no line feed at all.
  start_sh(child, "head -c 2500000 /dev/zero | tr '\\000' x");
  std::vector<size_t> sizes;
  std::string line;
  while (child.read_line(line, 10000) == LineRead::kLine) sizes.push_back(line.size());
  // Each piece is capped at kMaxChildLineBytes, and the remainder comes last, so no single line
  // can grow without bound.
  EXPECT_EQ(sizes, (std::vector<size_t>{kMaxChildLineBytes, kMaxChildLineBytes, 2500000 - 2 * kMaxChildLineBytes}));
}

TEST(ChildProcessReadLine, EmptyChildHasNoOutput) {
  ChildProcess child;
  std::string line;
  // A ChildProcess that never spawned reads as ended, and wait returns -1. kill has no effect and
  // does not mark it killed.
  EXPECT_EQ(child.read_line(line, 0), LineRead::kEnded);
  EXPECT_EQ(child.wait(), -1);
  child.kill();  // nothing to kill
  EXPECT_FALSE(child.killed());
}

TEST(ChildProcessExit, CodesOfNormalExitsAndSignalDeaths) {
  struct Case {
    const char* script;
    int code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 7", 7},
      {"exit 300", 44},             // only the low 8 bits survive
      {"kill -SEGV $$", 139},       // 128 + signal
      {"kill -KILL $$", 137},       // a SIGKILL we did not send (OOM killer)
  };
  // 300 keeps its low 8 bits, so 300 - 256 = 44. A signal death gives 128 plus the signal: SEGV 11
  // gives 139. A KILL from outside gives 137, not kKilledExitCode.
  for (const Case& c : cases) {
    ChildProcess child;
    start_sh(child, c.script);
    EXPECT_EQ(child.wait(), c.code) << c.script;
    // wait releases the child: its pid turns 0 and a second wait gives -1.
    EXPECT_EQ(child.pid(), 0);
    EXPECT_EQ(child.wait(), -1) << "released after the first wait";
  }
}

TEST(ChildProcessExit, KillEndsTheWholeGroupAndReadsAs99) {
  ChildProcess child;
  // The background sleep holds the pipe too: only a group kill ends the output.
  start_sh(child, "sleep 30 & echo started; wait");
  std::string line;
  ASSERT_EQ(child.read_line(line, 10000), LineRead::kLine);
  EXPECT_EQ(line, "started");
  auto t0 = Clock::now();
  child.kill();
  // A kill sent through this object reads as kKilledExitCode, distinct from a plain SIGKILL's 137.
  EXPECT_EQ(child.wait(), kKilledExitCode);
  EXPECT_EQ(child.read_line(line, 10000), LineRead::kEnded);
  EXPECT_LT(seconds_since(t0), 15.0);  // not the background sleep's 30 s
}

TEST(ChildProcessExit, DestructorKillsAndReaps) {
  int pid = 0;
  {
    ChildProcess child;
    std::string err;
    ASSERT_TRUE(spawn_process("/bin/sleep", {"30"}, child, err)) << err;
    pid = child.pid();
    ASSERT_TRUE(proc_entry_exists(pid));
  }
  EXPECT_FALSE(proc_entry_exists(pid)) << "a zombie or a live child was left behind";
}

// The registry kills the groups of the children listed in it and of no other;
// a reaped child leaves it.
TEST(ChildProcessSpawn, RegistryKillsTheChildrenListedInIt) {
  ChildRegistry registry;
  ChildProcess listed[2], other, reaped;
  std::string err;
  for (ChildProcess& c : listed) ASSERT_TRUE(spawn_process("/bin/sh", {"-c", "sleep 30 & wait"}, c, err, &registry));
  ASSERT_TRUE(spawn_process("/bin/sleep", {"30"}, other, err));
  ASSERT_TRUE(spawn_process("/bin/true", {}, reaped, err, &registry));
  // This child is reaped here, which takes it out of the registry before kill_all.
  EXPECT_EQ(reaped.wait(), 0);
  registry.kill_all();
  std::string line;
  for (ChildProcess& c : listed) {
    EXPECT_EQ(c.read_line(line, 10000), LineRead::kEnded);  // the background sleep died too
    // A kill from the registry reads as a plain SIGKILL death, 128 + 9 = 137, not as
    // kKilledExitCode.
    EXPECT_EQ(c.wait(), 128 + SIGKILL);
  }
  // A child spawned without the registry keeps running: a zero-time-out read still times out.
  EXPECT_EQ(other.read_line(line, 0), LineRead::kTimedOut);
  EXPECT_TRUE(proc_entry_exists(other.pid()));
}

TEST(ChildProcessSpawn, ChildGetsOnlyItsStandardDescriptorsAndItsOwnGroup) {
  // A descriptor opened without close-on-exec must not leak either.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  ChildProcess child;
  std::string err;
  bool ok = spawn_process("/bin/sleep", {"30"}, child, err);
  ::close(leaky);
  ASSERT_TRUE(ok) << err;
  // sleep itself opens files for a moment while it starts (locale data):
  // look again until that is over. An inherited descriptor stays for good.
  std::string dir = "/proc/" + std::to_string(child.pid());
  std::vector<std::string> fds;
  // Retries until exactly three descriptors are open or the limit passes.
  eventually(
      [&] {
        fds.clear();
        for (const auto& e : std::filesystem::directory_iterator(dir + "/fd")) fds.push_back(e.path().filename());
        std::sort(fds.begin(), fds.end());
        return fds.size() == 3;
      },
      30000);
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(std::filesystem::read_symlink(dir + "/fd/0"), "/dev/null");
  auto out = std::filesystem::read_symlink(dir + "/fd/1");
  EXPECT_EQ(out, std::filesystem::read_symlink(dir + "/fd/2"));
  // A pipe descriptor's link text begins with "pipe:", so stdout and stderr share one pipe.
  EXPECT_EQ(out.string().rfind("pipe:", 0), 0u) << out;
  std::string stat = read_test_file(dir + "/stat");
  // Fields after the command's closing parenthesis: state ppid pgrp.
  auto fields = stat.substr(stat.rfind(')') + 2);
  char state;
  int ppid, pgrp;
  ASSERT_EQ(std::sscanf(fields.c_str(), "%c %d %d", &state, &ppid, &pgrp), 3);
  // A process group id equal to the pid means the child leads its own group, which is what a group
  // kill relies on.
  EXPECT_EQ(pgrp, child.pid());
  // Our read end is close-on-exec as well.
  EXPECT_TRUE(::fcntl(child.output_fd(), F_GETFD) & FD_CLOEXEC);
}

TEST(ChildProcessSpawn, MissingProgramIsReportedByName) {
  ChildProcess child;
  std::string err;
  // A failed start leaves the object empty: pid 0, no descriptor, and an error naming the program.
  EXPECT_FALSE(spawn_process("/nonexistent/orvel-prog", {}, child, err));
  EXPECT_EQ(err, "cannot start /nonexistent/orvel-prog");
  EXPECT_EQ(child.pid(), 0);
  EXPECT_EQ(child.output_fd(), -1);

  std::string out;
  // run_capture reports a start failure as -1 with the error text in out. An empty argument list
  // gives -1 and clears out.
  EXPECT_EQ(run_capture({"orvel-no-such-program", "x"}, out, 1000), -1);
  EXPECT_EQ(out, "cannot start orvel-no-such-program");
  out = "old";
  EXPECT_EQ(run_capture({}, out, 1000), -1);
  EXPECT_EQ(out, "");
}

TEST(ChildProcessCapture, SearchesPathAndCollectsBothStreams) {
  std::string out;
  // stderr lands in the same output, and the unterminated "three" gets a line feed added.
  EXPECT_EQ(run_capture({"sh", "-c", "echo one; echo two >&2; printf three; exit 4"}, out, 10000), 4);
  EXPECT_EQ(out, "one\ntwo\nthree\n");
}

TEST(ChildProcessCapture, KeepsTheLineThatCrossesTheBoundAndDropsTheRest) {
  std::string line(999, 'x');  // 1000 characters with its LF
  std::string out;
  int code = run_capture({"/bin/sh", "-c", "i=0; while [ $i -lt 100 ]; do echo \"$1\"; i=$((i+1)); done; exit 5",
                          "sh", line},
                         out, 30000);
  EXPECT_EQ(code, 5);
  // The limit is 65,535 bytes. After 65 lines out holds 65,000 bytes, so the 66th line is kept
  // whole even though it crosses the bound, giving 66,000. Every later line is dropped, yet the
  // child still runs to its exit code 5.
  EXPECT_EQ(out.size(), 66000u);  // 65 lines leave 65,000 <= 65,535, so the 66th is kept
  EXPECT_EQ(out.substr(out.size() - 1000), line + "\n");
}

TEST(ChildProcessCapture, TimeLimitKillsTheChild) {
  std::string out;
  auto t0 = Clock::now();
  // After the 300 ms limit the group kill also ends the background sleep. Output read before the
  // kill is kept.
  EXPECT_EQ(run_capture({"/bin/sh", "-c", "echo a; sleep 30 & wait"}, out, 300), kKilledExitCode);
  EXPECT_EQ(out, "a\n");
  EXPECT_LT(seconds_since(t0), 15.0);  // not the background sleep's 30 s
}

}  // namespace

}  // namespace orvel::tester
