#include "platform/small_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/append_record.h"
#include "tests/support/test_support.h"

namespace orvel {
namespace {

// Every kind of thing a name in a data folder may lead to. A FIFO or a link
// to a device must come back at once, never read, never waited on.
TEST(CappedRead, OnlyRegularFilesUpToTheCapAreRead) {
  TempDir dir;
  write_file(dir.file("small"), "abc\n");
  write_file(dir.file("big"), std::string(100, 'x'));
  write_file(dir.file("exact"), std::string(64, 'x'));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.file("zero"));
  std::filesystem::create_symlink(dir.file("small"), dir.file("link"));
  std::filesystem::create_directory(dir.file("folder"));
  struct Case {
    const char* name;
    CappedRead outcome;
    std::string text;
  } cases[] = {
      {"small", CappedRead::kRead, "abc\n"},
      {"link", CappedRead::kRead, "abc\n"},
      {"exact", CappedRead::kRead, std::string(64, 'x')},
      {"big", CappedRead::kTooLarge, ""},
      {"missing", CappedRead::kMissing, ""},
      {"missing/below", CappedRead::kMissing, ""},
      {"small/below", CappedRead::kMissing, ""},
      {"fifo", CappedRead::kNotRegular, ""},
      {"zero", CappedRead::kNotRegular, ""},
      {"folder", CappedRead::kNotRegular, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "left over";
    EXPECT_EQ(read_capped_file(dir.file(c.name), 64, &text), c.outcome);
    EXPECT_EQ(text, c.text);
    bool cut = true;
    const CappedRead tail = read_file_tail(dir.file(c.name), 64, &text, &cut);
    EXPECT_EQ(tail, c.outcome == CappedRead::kTooLarge ? CappedRead::kRead : c.outcome);
  }
}

// The files of /proc report a size of 0 and binary bytes come through
// whole; what cannot be read, or is not a regular file, reads as "" at once.
TEST(SmallFile, TextUpToTheCap) {
  TempDir dir;
  std::string data(20000, 'z');
  for (size_t i = 0; i < data.size(); i += 7) data[i] = '\0';
  write_file(dir.file("bin"), data);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_small_text(dir.file("bin"), 1 << 20), data);
  EXPECT_EQ(read_small_text(dir.file("bin"), 100), data.substr(0, 100));
  EXPECT_EQ(read_small_text(dir.file("missing"), 100), "");
  EXPECT_EQ(read_small_text(dir.file("fifo"), 100), "");
  EXPECT_NE(read_small_text("/proc/self/status", 1 << 20).find("VmRSS:"), std::string::npos);
}

// The newest part of a long log, from the first whole line on.
TEST(CappedRead, TailStartsAtALineAndSaysWhetherItCut) {
  TempDir dir;
  write_file(dir.file("log"), "first line\nsecond\nthird\n");
  std::string text;
  bool cut = true;
  EXPECT_EQ(read_file_tail(dir.file("log"), 1000, &text, &cut), CappedRead::kRead);
  EXPECT_EQ(text, "first line\nsecond\nthird\n");
  EXPECT_FALSE(cut);
  EXPECT_EQ(read_file_tail(dir.file("log"), 15, &text, &cut), CappedRead::kRead);  // "ne\nsecond\nthird\n"
  EXPECT_EQ(text, "second\nthird\n");
  EXPECT_TRUE(cut);
  EXPECT_EQ(read_file_tail(dir.file("log"), 3, &text, &cut), CappedRead::kRead);  // "rd\n"
  EXPECT_EQ(text, "");
}

// The oldest part of a long file of records, up to its last whole line.
TEST(CappedRead, HeadEndsAtALineAndSaysWhetherItCut) {
  TempDir dir;
  write_file(dir.file("log"), "first line\nsecond\nthird\n");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    size_t cap;
    CappedRead outcome;
    const char* text;
    bool cut;
  } cases[] = {
      {"log", 1000, CappedRead::kRead, "first line\nsecond\nthird\n", false},
      {"log", 24, CappedRead::kRead, "first line\nsecond\nthird\n", false},  // exactly the file
      {"log", 23, CappedRead::kRead, "first line\nsecond\n", true},          // "third" without its LF
      {"log", 17, CappedRead::kRead, "first line\n", true},                  // "first line\nsecond"
      {"log", 5, CappedRead::kRead, "", true},
      {"missing", 100, CappedRead::kMissing, "", false},
      {"fifo", 100, CappedRead::kNotRegular, "", false},
  };
  for (const Case& c : cases) {
    std::string text = "stale";
    bool cut = !c.cut;
    EXPECT_EQ(read_file_head(dir.file(c.name), c.cap, &text, &cut), c.outcome) << c.name << " " << c.cap;
    EXPECT_EQ(text, c.text) << c.name << " " << c.cap;
    EXPECT_EQ(cut, c.cut) << c.name << " " << c.cap;
  }
}

TEST(AppendRecord, NeverWritesIntoAFifoOrADevice) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/null", dir.file("null"));
  // A FIFO would take 64 KiB and then block the writer for ever.
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(append_record_line(dir.file("fifo").c_str(), std::string(1000, 'x')));
  EXPECT_FALSE(append_record_line(dir.file("null").c_str(), "{}"));
  EXPECT_TRUE(append_record_line(dir.file("file").c_str(), "{}"));
}

TEST(SmallFile, ReadsProcFilesAndRefusesSpecialFiles) {
  std::string text;
  ASSERT_TRUE(read_small_file("/proc/self/stat", &text));
  EXPECT_FALSE(text.empty());
  ASSERT_TRUE(read_small_file("/proc/self/stat", &text, 5));
  EXPECT_EQ(text.size(), 5u);
  EXPECT_FALSE(read_small_file("/dev/zero", &text));  // a device is never read
  EXPECT_FALSE(read_small_file("/no/such/file", &text));

  std::string dir = ::testing::TempDir() + "small_file_test";
  ::mkdir(dir.c_str(), 0700);
  std::string fifo = dir + "/fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_small_file(fifo, &text));  // returns at once, never blocks
  std::string link = dir + "/link";
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink("../target/x", link.c_str()), 0);
  EXPECT_EQ(read_link_text(link), "../target/x");
  EXPECT_EQ(read_link_text(fifo), "");
  auto names = list_folder(dir);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "fifo");
  EXPECT_TRUE(path_exists(fifo));
  EXPECT_FALSE(path_exists(link));  // dangling
  const std::string real_dir = canonical_path(dir);
  ASSERT_FALSE(real_dir.empty());
  EXPECT_EQ(canonical_path(dir + "/.//fifo"), real_dir + "/fifo");
  EXPECT_EQ(canonical_path(link), "");  // a dangling link leads nowhere
  EXPECT_EQ(canonical_path(""), "");
  ::unlink(fifo.c_str());
  ::unlink(link.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace orvel
