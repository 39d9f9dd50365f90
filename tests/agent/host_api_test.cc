/*
 * Tests the system-backed HostApi against the live machine, and the small-file helpers against
 * /proc, a device, a FIFO and a symlink. Live values differ from machine to machine, so the host
 * test checks loose bounds and relations between figures rather than exact numbers. The small-file
 * test works in its own folder under the test temp dir, clears leftovers before creating each
 * special file, and removes everything at the end.
 */
#include "agent/metrics/host_api.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/text.h"
#include "platform/small_file.h"
#include "tests/support/test_support.h"

namespace orvel::agent {
namespace {

TEST(SystemHostApi, AnswersFromTheLiveSystem) {
  auto host = make_system_host_api();
  EXPECT_EQ(host->kernel().sysname, "Linux");
  EXPECT_GT(host->clock_ticks_per_second(), 0);
  // Any page size that is a multiple of 4096 passes, so 4 KB, 16 KB and 64 KB pages are all
  // accepted.
  EXPECT_EQ(host->page_size_bytes() % 4096, 0);
  // The resident figure, not the virtual size: near VmRSS (it moves a little
  // between the two reads).
  const double rss = static_cast<double>(host->self_rss_bytes());
  double vm_rss = 0;
  // The status line reads like "VmRSS:   5120 kB"; atof on the text after the six-character prefix
  // skips the spaces and stops at " kB", and 1024 turns the kB figure into bytes.
  for (const std::string& line : split_lines(read_test_file("/proc/self/status")))
    if (line.rfind("VmRSS:", 0) == 0) vm_rss = 1024.0 * std::atof(line.c_str() + 6);
  // A factor of two either way leaves room for pages mapped or dropped between the two reads.
  EXPECT_GT(rss, 0.5 * vm_rss);
  EXPECT_LT(rss, 2.0 * vm_rss);
  FsSpace root = host->fs_space("/");
  ASSERT_TRUE(root.ok);
  // Available space excludes blocks reserved for root, so it can be below free but never above it;
  // free can never exceed total.
  EXPECT_LE(root.avail_bytes, root.free_bytes);
  EXPECT_LE(root.free_bytes, root.total_bytes);
  // A path that is not mounted gives ok == false rather than an error or a zero-filled answer with
  // ok set.
  EXPECT_FALSE(host->fs_space("/no/such/mount").ok);
  bool loopback = false;
  // The |= keeps the flag set once any entry is the loopback address, whichever interface lists
  // it.
  for (const auto& a : host->ipv4_addresses()) loopback |= a.address == "127.0.0.1";
  EXPECT_TRUE(loopback);
}

TEST(SmallFile, ReadsProcFilesAndRefusesSpecialFiles) {
  std::string text;
  ASSERT_TRUE(read_small_file("/proc/self/stat", &text));
  EXPECT_FALSE(text.empty());
  // The third argument caps the bytes read; /proc/self/stat is longer than five bytes, so exactly
  // five come back.
  ASSERT_TRUE(read_small_file("/proc/self/stat", &text, 5));
  EXPECT_EQ(text.size(), 5u);
  // Reading /dev/zero would never reach an end, so the helper must refuse it by file type.
  EXPECT_FALSE(read_small_file("/dev/zero", &text));  // a device is never read
  EXPECT_FALSE(read_small_file("/no/such/file", &text));

  std::string dir = ::testing::TempDir() + "small_file_test";
  ::mkdir(dir.c_str(), 0700);
  std::string fifo = dir + "/fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading with no writer would block, so the helper must refuse it before
  // opening.
  EXPECT_FALSE(read_small_file(fifo, &text));  // returns at once, never blocks
  std::string link = dir + "/link";
  ::unlink(link.c_str());
  // The target does not exist, so this link dangles; read_link_text must still return its text.
  ASSERT_EQ(::symlink("../target/x", link.c_str()), 0);
  EXPECT_EQ(read_link_text(link), "../target/x");
  // A FIFO is not a link, so its link text is empty.
  EXPECT_EQ(read_link_text(fifo), "");
  auto names = list_folder(dir);
  // Both entries are listed, the dangling link included.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "fifo");
  EXPECT_TRUE(path_exists(fifo));
  // path_exists follows the link, so a link whose target is missing counts as absent.
  EXPECT_FALSE(path_exists(link));  // dangling
  ::unlink(fifo.c_str());
  ::unlink(link.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace orvel::agent
