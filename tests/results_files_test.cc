/*
 * Tests the results files: appending JSON-lines records, including after a torn last line, and the
 * exact text that each record builder produces.
 */
#include "common/tester_data/records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/tester_data/data_files.h"
#include "common/text.h"
#include "tests/test_support.h"

// A record appended after a line cut off mid-way starts on a line of its
// own; the file is created when missing.
TEST(ResultsFiles, AppendStartsANewLineAfterATornOne) {
  TempDir dir;
  const std::string path = cores_file_path(dir.path());
  EXPECT_EQ(path, dir.path() + "/cores.jsonl");
  // The first append creates the file with mode 0644 and ends the record with a newline.
  ASSERT_TRUE(append_jsonl_record(path, "{\"a\":1}"));
  EXPECT_EQ(read_whole_file(path), "{\"a\":1}\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Imitates a writer cut off mid-record, so the file now ends without a newline.
  write_file(path, read_whole_file(path) + "{\"t\":1.0,\"src\":\"run\",\"sm");
  ASSERT_TRUE(append_jsonl_record(path, "{\"b\":2}"));
  EXPECT_EQ(split_lines(read_whole_file(path)),
            (std::vector<std::string>{"{\"a\":1}", "{\"t\":1.0,\"src\":\"run\",\"sm", "{\"b\":2}"}));
  // Appending reports failure when the parent folder does not exist.
  EXPECT_FALSE(append_jsonl_record(dir.file("missing/x.jsonl"), "{}"));
}

TEST(ResultsFiles, RecordShapes) {
  // results_record writes the time with six decimals and JSON-escapes the step text, so its quotes
  // become backslash-quote.
  EXPECT_EQ(results_record(1765700000.5, "20261214-093000", "RAM \"2\"", R"({"ev":"result"})"),
            R"({"t":1765700000.500000,"run":"20261214-093000","step":"RAM \"2\"","r":{"ev":"result"}})");
  // sm_core_record prints the time in its shortest form (1765700000.25), unlike results_record,
  // and keeps a clk of -1 as given.
  EXPECT_EQ(sm_core_record(1765700000.25, "r1", 12, "crash", 0, "T", -1, 81.5, 200),
            R"({"t":1765700000.25,"src":"run","run":"r1","sm":12,"kind":"crash","n":0,"test":"T","clk":-1,)"
            R"("temp":81.5,"power":200})");
  EXPECT_EQ(cpu_core_record(5, "r1", 3, "mismatch", 7, "T"),
            R"({"t":5,"src":"run","run":"r1","dev":"cpu","cpu":3,"kind":"mismatch","n":7,"test":"T"})");
  EXPECT_EQ(result_core_record(5, "r1", "disk", 2, "T", "/mnt", "Disc"),
            R"({"t":5,"src":"run","run":"r1","dev":"disk","kind":"disk","n":2,"test":"T","path":"/mnt",)"
            R"("msg":"Disc"})");
}
