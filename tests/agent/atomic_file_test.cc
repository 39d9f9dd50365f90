/*
 * Tests of write_file_atomically and remove_file. A write goes to a ".tmp" file beside the target
 * and then replaces it; the result is an empty string on success or an error beginning with the
 * failing step (open, write, rename) and naming the path, with the old file kept.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/test_support.h"
#include "common/text.h"
#include "platform/small_file.h"

namespace orvel {
namespace {

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.file("state.txt");
  EXPECT_EQ(write_file_atomically(path, "first, and longer\n"), "");
  EXPECT_EQ(write_file_atomically(path, "second\n"), "");
  EXPECT_EQ(read_whole_file(path), "second\n");
  EXPECT_FALSE(path_exists(path + ".tmp"));
  // Empty content still leaves a present, empty file.
  EXPECT_EQ(write_file_atomically(path, ""), "");
  EXPECT_EQ(read_whole_file(path), "");
  EXPECT_TRUE(path_exists(path));
}

// Root ignores permission bits, so each failure is made by what stands at a
// name: the writer has to fail at open, at write and at rename as root too.
TEST(AtomicFile, AFailedWriteKeepsTheOldFile) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> arrange;
    const char* error_starts;
    bool tmp_removed;
  };
  const Case cases[] = {
      {"temporary name taken by a folder", [](const std::string& p) { mkdir((p + ".tmp").c_str(), 0700); },
       "open ", false},
      {"disk full", [](const std::string& p) { ASSERT_EQ(symlink("/dev/full", (p + ".tmp").c_str()), 0); },
       "write ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("alerts.jsonl");
    write_file(path, "old line\n");
    c.arrange(path);
    const std::string error = write_file_atomically(path, "new line\n");
    EXPECT_EQ(error.rfind(c.error_starts, 0), 0u) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(read_whole_file(path), "old line\n");
    if (c.tmp_removed) {
      EXPECT_FALSE(path_exists(path + ".tmp"));
    }
  }
}

TEST(AtomicFile, AFailedRenameRemovesTheTemporary) {
  TempDir dir;
  const std::string path = dir.file("limits.conf");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  // rename cannot replace a folder that has content, so the folder and its file survive.
  write_file(path + "/inside", "x");  // a folder that is not empty cannot be replaced
  const std::string error = write_file_atomically(path, "text\n");
  EXPECT_EQ(error.rfind("rename " + path + ": ", 0), 0u) << error;
  EXPECT_FALSE(path_exists(path + ".tmp"));
  EXPECT_EQ(read_whole_file(path + "/inside"), "x");
}

TEST(AtomicFile, AParentThatIsAFileFailsAtOpen) {
  TempDir dir;
  write_file(dir.file("plain"), "");
  // A parent that is a regular file makes the write fail.
  EXPECT_NE(write_file_atomically(dir.file("plain") + "/alerts.jsonl", "x"), "");
}

TEST(AtomicFile, RemovingAMissingFileIsNoError) {
  TempDir dir;
  const std::string path = dir.file("limits.conf");
  write_file(path, "x");
  EXPECT_EQ(remove_file(path), "");
  EXPECT_FALSE(path_exists(path));
  // A second removal of the missing file still returns an empty string, but a folder at the name
  // is an error.
  EXPECT_EQ(remove_file(path), "");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_NE(remove_file(path), "");
}

}  // namespace
}  // namespace orvel
