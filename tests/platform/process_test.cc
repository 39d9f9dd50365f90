#include "platform/process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/base/text.h"
#include "tests/support/eventually.h"
#include "tests/support/test_support.h"

namespace orvel {
namespace {

TEST(Process, SelfExePathIsThisBinary) {
  std::string self = self_exe_path();
  EXPECT_EQ(std::filesystem::path(self).filename(), "orvel_common_tests");
  EXPECT_TRUE(std::filesystem::path(self).is_absolute());
}

TEST(Process, OpenUrlRunsXdgOpenWhenPresentAndNothingOtherwise) {
  TempDir dir;
  std::string record = dir.file("args");
  write_file(dir.file("xdg-open"), "#!/bin/sh\nprintf '%s|' \"$@\" > " + record + ".tmp && mv " + record + ".tmp " +
                                       record + "\n");
  ::chmod(dir.file("xdg-open").c_str(), 0755);
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);
  open_url("http://127.0.0.1:7880/");
  ::setenv("PATH", dir.file("empty").c_str(), 1);
  open_url("http://127.0.0.1:7881/");  // no xdg-open on PATH: silently nothing
  ::setenv("PATH", saved.c_str(), 1);

  eventually([&] { return std::filesystem::exists(record); });
  EXPECT_EQ(read_test_file(record), "http://127.0.0.1:7880/|");
}

// A child must not outlive the process that started it (a tester killed with
// SIGKILL has no chance to kill its workers). Orphans are handed to this test
// process, so the grandchild's end can be seen and reaped here.
TEST(Process, PipedChildEndsWhenItsStarterIsKilled) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    ::close(report[0]);
    PipedChild child;
    if (spawn_piped("/bin/sleep", {"1000"}, &child) != SpawnOutcome::kStarted) ::_exit(1);
    (void)!::write(report[1], &child.pid, sizeof child.pid);
    for (;;) ::pause();
  }
  ::close(report[1]);
  int sleeper = 0;
  const bool reported = ::read(report[0], &sleeper, sizeof sleeper) == static_cast<ssize_t>(sizeof sleeper);
  ::close(report[0]);
  ::kill(starter, SIGKILL);
  int status = 0;
  ::waitpid(starter, &status, 0);
  ASSERT_TRUE(reported);

  const WaitResult r = wait_process(sleeper, 10000);
  if (r.outcome == WaitOutcome::kRunning) {
    ::kill(sleeper, SIGKILL);
    wait_process(sleeper, 10000);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(r.outcome, WaitOutcome::kSignaled);
  EXPECT_EQ(r.value, SIGKILL);
}

}  // namespace
}  // namespace orvel
