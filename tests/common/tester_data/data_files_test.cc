#include "common/tester_data/data_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "common/base/text.h"
#include "common/tester_data/smmap.h"
#include "tests/support/test_support.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// A record appended after a line cut off mid-way starts on a line of its
// own; the file is created when missing.
TEST(DataFiles, AppendStartsANewLineAfterATornOne) {
  TempDir dir;
  const std::string path = cores_file_path(dir.path());
  EXPECT_EQ(path, dir.path() + "/cores.jsonl");
  ASSERT_TRUE(append_jsonl_record(path, "{\"a\":1}"));
  EXPECT_EQ(read_test_file(path), "{\"a\":1}\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  write_file(path, read_test_file(path) + "{\"t\":1.0,\"src\":\"run\",\"sm");
  ASSERT_TRUE(append_jsonl_record(path, "{\"b\":2}"));
  EXPECT_EQ(split_lines(read_test_file(path)),
            (std::vector<std::string>{"{\"a\":1}", "{\"t\":1.0,\"src\":\"run\",\"sm", "{\"b\":2}"}));
  EXPECT_FALSE(append_jsonl_record(dir.file("missing/x.jsonl"), "{}"));
}

// Only a regular file takes a record: a FIFO at the name would swallow it
// (or, once full, hold the writer), a link would send it elsewhere.
TEST(DataFiles, AppendRefusesWhatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir.file("cores.jsonl");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_FALSE(append_jsonl_record(fifo, "{\"a\":1}"));
  const std::string target = dir.file("elsewhere.jsonl");
  write_file(target, "");
  const std::string link = dir.file("results.jsonl");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(append_jsonl_record(link, "{\"a\":1}"));
  EXPECT_EQ(read_test_file(target), "");
}

TEST(DataFiles, ResetTimeFiles) {
  TempDir dir;
  EXPECT_EQ(cores_reset_path(dir.path(), "gpu"), dir.file("cores-reset.txt"));
  EXPECT_EQ(cores_reset_path(dir.path(), ""), dir.file("cores-reset.txt"));
  EXPECT_EQ(cores_reset_path(dir.path(), "cpu"), dir.file("cores-reset-cpu.txt"));
  EXPECT_EQ(read_reset_time(dir.path(), "gpu"), 0);

  struct Case {
    const char* content;
    double value;
  } cases[] = {{"1700000000\n", 1700000000}, {"1700000000.125\n", 1700000000.125}, {"  42x", 42},
               {"abc", 0}, {"", 0}, {"nan", 0}, {"inf", 0}, {"-inf", 0}};
  for (const Case& c : cases) {
    write_file(dir.file("cores-reset-ram.txt"), c.content);
    EXPECT_EQ(read_reset_time(dir.path(), "ram"), c.value) << c.content;
  }

  ASSERT_EQ(write_reset_time(dir.path(), "disk", 1700000000.1234), "");
  EXPECT_EQ(read_test_file(dir.file("cores-reset-disk.txt")), "1700000000.123\n");
  // Readable by the other program whichever one wrote it; no temporary left.
  EXPECT_EQ(fs::status(dir.file("cores-reset-disk.txt")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // the RAM and disk reset files
  EXPECT_NE(write_reset_time(dir.file("missing-folder"), "gpu", 1), "");
  EXPECT_FALSE(fs::exists(dir.file("missing-folder")));
}

TEST(DataFiles, NewestWholeObjectLines) {
  TempDir dir;
  const std::string path = dir.file("cores.jsonl");
  EXPECT_TRUE(last_json_object_lines(path, 10).empty());  // no file

  // 6000 records with a blank line, a cut line and garbage in between; the
  // newest 5000 records are lines 1001 to 6000.
  std::string text;
  for (int i = 1; i <= 6000; ++i) {
    text += "{\"i\":" + std::to_string(i) + "}\n";
    if (i == 3000) text += "\n{\"cut\":\"in the mid\n{}x\n[1]\n\"s\"\n";
  }
  write_file(path, text);
  std::vector<std::string> lines = last_json_object_lines(path, 5000);
  ASSERT_EQ(lines.size(), 5000u);
  EXPECT_EQ(lines.front(), "{\"i\":1001}");
  EXPECT_EQ(lines.back(), "{\"i\":6000}");
  for (size_t k = 0; k < lines.size(); ++k) ASSERT_EQ(lines[k], "{\"i\":" + std::to_string(1001 + k) + "}");

  struct Case {
    std::string content;
    size_t limit;
    std::vector<std::string> want;
  } cases[] = {
      // A record being appended (no LF yet, cut) is skipped; a whole one is kept.
      {"{\"a\":1}\n{\"b\":", 5, {"{\"a\":1}"}},
      {"{\"a\":1}\n{\"b\":2}", 5, {"{\"a\":1}", "{\"b\":2}"}},
      // A torn line, and the record appended after it on a line of its own.
      {"{\"a\":1}\n{\"b\":\n{\"a\":1}\n", 5, {"{\"a\":1}", "{\"a\":1}"}},
      {"{\"a\":1}\r\n", 5, {"{\"a\":1}\r"}},
      {"{}\n{\"x\":[1,2,{\"y\":null}]}\n", 1, {"{\"x\":[1,2,{\"y\":null}]}"}},
      {"\n\n\n", 5, {}},
      {"{\"a\":1}\n", 0, {}},
      // A line far beyond any record size is dropped without harm to its
      // neighbours.
      {"{\"a\":1}\n{\"big\":\"" + std::string(3 << 20, 'x') + "\"}\n{\"b\":2}\n", 5, {"{\"a\":1}", "{\"b\":2}"}},
      {std::string(3 << 20, 'x') + "\n{\"b\":2}\n", 5, {"{\"b\":2}"}},
      // Text that is not UTF-8 would make the whole answer unreadable:
      // a stray byte, an overlong form, a surrogate, a cut sequence.
      {"{\"a\":\"\xff\"}\n{\"b\":\"\xc0\xaf\"}\n{\"c\":\"\xed\xa0\x80\"}\n{\"d\":\"\xe2\x82\"}\n"
       "{\"e\":\"\xc8\x9b \xf0\x9f\x94\xa5\"}\n",
       5,
       {"{\"e\":\"\xc8\x9b \xf0\x9f\x94\xa5\"}"}},
  };
  for (const Case& c : cases) {
    write_file(path, c.content);
    EXPECT_EQ(last_json_object_lines(path, c.limit), c.want) << c.content.substr(0, 60);
  }
}

// Names in the data folder that lead to something other than a regular file
// read as missing files, at once: a FIFO (whose open would wait for a
// writer), a link to a device that never ends, a folder.
TEST(DataFiles, SpecialFilesReadAsMissing) {
  TempDir dir;
  const std::string d = dir.path();
  FifoTrap fifos({cores_file_path(d), cores_reset_path(d, "gpu"), smmap_file_path(d)});
  fs::create_symlink("/dev/zero", cores_reset_path(d, "cpu"));
  fs::create_symlink("/dev/zero", results_file_path(d));
  fs::create_directory(cores_reset_path(d, "ram"));
  EXPECT_TRUE(last_json_object_lines(cores_file_path(d), 10).empty());
  EXPECT_TRUE(last_json_object_lines(results_file_path(d), 10).empty());
  for (const char* dev : {"gpu", "cpu", "ram"}) EXPECT_EQ(read_reset_time(d, dev), 0) << dev;
  EXPECT_TRUE(read_smmap(d).empty());
  EXPECT_EQ(fifos.freed(), 0) << "a reader waited for a FIFO";
}

}  // namespace

}  // namespace orvel
