#include "platform/process.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/text.h"
#include "tests/support/test_support.h"

namespace orvel {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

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

  auto t0 = Clock::now();
  while (!std::filesystem::exists(record) && seconds_since(t0) < 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_whole_file(record), "http://127.0.0.1:7880/|");
}

}  // namespace
}  // namespace orvel
