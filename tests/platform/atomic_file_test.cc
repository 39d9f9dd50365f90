#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/base/text.h"
#include "platform/small_file.h"
#include "tests/support/test_support.h"

namespace orvel {
namespace {

size_t entries_in(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.file("state.txt");
  EXPECT_EQ(write_file_atomically(path, "first, and longer\n"), "");
  EXPECT_EQ(write_file_atomically(path, "second\n"), "");
  EXPECT_EQ(read_test_file(path), "second\n");
  EXPECT_EQ(entries_in(dir.path()), 1u);  // no temporary file left
  EXPECT_EQ(write_file_atomically(path, ""), "");
  EXPECT_EQ(read_test_file(path), "");
  EXPECT_TRUE(path_exists(path));
}

// Root ignores permission bits, so the writes fail by a file size limit
// (as on a full disk) and by what stands at the name.
TEST(AtomicFile, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("alerts.jsonl");
  write_file(path, "old line\n");
  std::string error;
  {
    NoFileGrowth full;
    error = write_file_atomically(path, "new line\n");
  }
  EXPECT_EQ(error.rfind("write " + path + ".tmp.", 0), 0u) << error;
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_EQ(read_test_file(path), "old line\n");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

// The temporary file is always a new one of its own: a FIFO at the old
// fixed name does not hold the writer, a link there is not written
// through, and both are left as they were.
TEST(AtomicFile, AFifoOrALinkAtTheOldTemporaryNameIsLeftAlone) {
  TempDir dir;
  const std::string fifo_path = dir.file("cores-reset.txt");
  const std::string link_path = dir.file("cores-reset-cpu.txt");
  const std::string elsewhere = dir.file("elsewhere");
  ASSERT_EQ(symlink(elsewhere.c_str(), (link_path + ".tmp").c_str()), 0);
  FifoTrap fifo({fifo_path + ".tmp"});
  EXPECT_EQ(write_file_atomically(fifo_path, "1.000\n"), "");
  EXPECT_EQ(write_file_atomically(link_path, "2.000\n"), "");
  EXPECT_EQ(read_test_file(fifo_path), "1.000\n");
  EXPECT_EQ(read_test_file(link_path), "2.000\n");
  EXPECT_FALSE(path_exists(elsewhere));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo_path + ".tmp"));
  EXPECT_TRUE(std::filesystem::is_symlink(link_path + ".tmp"));
  // Mode as asked: the reset files are read by the other program too.
  write_file_atomically(fifo_path, "3.000\n", 0644);
  EXPECT_EQ(std::filesystem::status(fifo_path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

TEST(AtomicFile, AFailedRenameRemovesTheTemporary) {
  TempDir dir;
  const std::string path = dir.file("limits.conf");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  write_file(path + "/inside", "x");  // a folder that is not empty cannot be replaced
  const std::string error = write_file_atomically(path, "text\n");
  EXPECT_EQ(error.rfind("rename " + path + ": ", 0), 0u) << error;
  EXPECT_EQ(entries_in(dir.path()), 1u);
  EXPECT_EQ(read_test_file(path + "/inside"), "x");
}

TEST(AtomicFile, AParentThatIsAFileFailsAtOpen) {
  TempDir dir;
  write_file(dir.file("plain"), "");
  const std::string error = write_file_atomically(dir.file("plain") + "/alerts.jsonl", "x");
  EXPECT_EQ(error.rfind("open " + dir.file("plain") + "/alerts.jsonl.tmp: ", 0), 0u) << error;
}

TEST(AtomicFile, RemovingAMissingFileIsNoError) {
  TempDir dir;
  const std::string path = dir.file("limits.conf");
  write_file(path, "x");
  EXPECT_EQ(remove_file(path), "");
  EXPECT_FALSE(path_exists(path));
  EXPECT_EQ(remove_file(path), "");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_NE(remove_file(path), "");
}

}  // namespace
}  // namespace orvel
