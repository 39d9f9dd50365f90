/*
 * Tests the tester data layer: SM location keys and the smmap table, per-device reset-time files,
 * reading the newest whole JSON object lines, and the strict JSON object check. The last test
 * seeds these files in a data folder and reads them back through a Runner, whose cores answer
 * joins the map, the reset times, the incidents and the results into one JSON object. Each test
 * works in its own TempDir, so no files are shared between tests.
 */
#include "common/tester_data/data_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/json/json_check.h"
#include "common/tester_data/smmap.h"
#include "common/text.h"
#include "tester/runner.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// The key packs TPC and SM into one index, TPC*2+SM: TPC 4, SM 1 gives T1_9, and TPC 2, SM 0 gives
// T1_4. A bare GPCCLIENT_T1_n needs a GPC number found earlier in the text.
TEST(CoreFiles, SmLocationKeysAndLabels) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {"12 (GPC 1, TPC 4, SM 1)", "GPC1/T1_9"},
      {"3 x (GPC  2,\tTPC 3, SM 1) y", "GPC2/T1_7"},
      {"(GPC -1, TPC +2, SM 0)", "GPC-1/T1_4"},
      {"(GPC 1 , TPC 4, SM 1)", ""},  // no blank before a comma
      {"(GPC 1, TPC 4)", ""},
      {"(GPC1, TPC 4, SM 1)", ""},
      {"(GPC 99999999999, TPC 0, SM 0)", "GPC2147483647/T1_0"},
      {"7 GPC3 GPC5 unit GPCCLIENT_T1_11", "GPC5/T1_11"},  // the last GPC before the client
      {"7 GPC4/GPCCLIENT_T1_2", "GPC4/T1_2"},
      {"7 GPCCLIENT_T1_2", ""},      // no other GPC before it
      {"GPCGPCCLIENT_T1_2", "GPC0/T1_2"},  // a GPC that starts two before the client counts
      {"xGPCCLIENT_T1_2", ""},
      {"7 GPC9 x (GPC 1, TPC 0, SM 1)", "GPC1/T1_1"},
      {"", ""},
      {"nothing here", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sm_location_key(c.text), c.key) << c.text;

  // The label unpacks the index again: 7 gives TPC3 / SM1; text without a key shape is returned
  // unchanged.
  EXPECT_EQ(sm_location_label("GPC2/T1_7"), "GPC2 / TPC3 / SM1");
  EXPECT_EQ(sm_location_label("GPC1/T1_9"), "GPC1 / TPC4 / SM1");
  EXPECT_EQ(sm_location_label("GPC0/T1_0"), "GPC0 / TPC0 / SM0");
  EXPECT_EQ(sm_location_label("plain"), "plain");

  // Comments, blank lines and lines without a location are skipped; a non-numeric first word maps
  // to 0, and a repeated place keeps the later number.
  std::map<std::string, int> table = parse_smmap(
      "# comment (GPC 0, TPC 0, SM 0)\n"
      "\n"
      "12 (GPC 1, TPC 4, SM 1)\n"
      "13 no location\n"
      "14 (GPC 0, TPC 0, SM 0)\n"
      "15 (GPC 0, TPC 0, SM 0)\n"  // same place again: the later line wins
      "x (GPC 3, TPC 0, SM 0)");
  std::map<std::string, int> want = {{"GPC1/T1_9", 12}, {"GPC0/T1_0", 15}, {"GPC3/T1_0", 0}};
  EXPECT_EQ(table, want);
}

TEST(CoreFiles, ResetTimeFiles) {
  TempDir dir;
  // The GPU file and an empty device name share the name without a suffix; other devices add
  // theirs.
  EXPECT_EQ(cores_reset_path(dir.path(), "gpu"), dir.file("cores-reset.txt"));
  EXPECT_EQ(cores_reset_path(dir.path(), ""), dir.file("cores-reset.txt"));
  EXPECT_EQ(cores_reset_path(dir.path(), "cpu"), dir.file("cores-reset-cpu.txt"));
  EXPECT_EQ(read_reset_time(dir.path(), "gpu"), 0);

  struct Case {
    const char* content;
    double value;
  } cases[] = {{"1700000000\n", 1700000000}, {"1700000000.125\n", 1700000000.125}, {"  42x", 42},
               {"abc", 0}, {"", 0}, {"nan", 0}, {"inf", 0}, {"-inf", 0}};
  // Leading blanks and trailing junk are accepted (42x reads 42), while text that is not a number,
  // NaN and both infinities read as 0.
  for (const Case& c : cases) {
    write_file(dir.file("cores-reset-ram.txt"), c.content);
    EXPECT_EQ(read_reset_time(dir.path(), "ram"), c.value) << c.content;
  }

  // The time is written with three decimals, 1700000000.1234 giving 1700000000.123, and the .tmp
  // file it goes through must be gone afterwards.
  ASSERT_TRUE(write_reset_time(dir.path(), "disk", 1700000000.1234));
  EXPECT_EQ(read_whole_file(dir.file("cores-reset-disk.txt")), "1700000000.123\n");
  EXPECT_FALSE(fs::exists(dir.file("cores-reset-disk.txt.tmp")));
  // A missing folder fails the write and is not created.
  EXPECT_FALSE(write_reset_time(dir.file("missing-folder"), "gpu", 1));
  EXPECT_FALSE(fs::exists(dir.file("missing-folder")));
}

TEST(CoreFiles, NewestWholeObjectLines) {
  TempDir dir;
  const std::string path = dir.file("cores.jsonl");
  EXPECT_TRUE(last_json_object_lines(path, 10).empty());  // no file

  // 6000 records with a blank line, a cut line and garbage in between; the
  // newest 5000 records are lines 1001 to 6000.
  std::string text;
  for (int i = 1; i <= 6000; ++i) {
    text += "{\"i\":" + std::to_string(i) + "}\n";
    // The blank line, the cut line, {}x, an array and a string are none of them whole objects, so
    // only the 6000 numbered records count.
    if (i == 3000) text += "\n{\"cut\":\"in the mid\n{}x\n[1]\n\"s\"\n";
  }
  write_file(path, text);
  std::vector<std::string> lines = last_json_object_lines(path, 5000);
  ASSERT_EQ(lines.size(), 5000u);
  EXPECT_EQ(lines.front(), "{\"i\":1001}");
  EXPECT_EQ(lines.back(), "{\"i\":6000}");
  for (size_t k = 0; k < lines.size(); ++k) ASSERT_EQ(lines[k], "{\"i\":" + std::to_string(1001 + k) + "}");

  // limit is how many of the newest lines come back, and 0 gives none. Only LF splits, so a CR
  // stays in the returned line, and such a line is still kept.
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
  };
  for (const Case& c : cases) {
    write_file(path, c.content);
    // Only the first 60 characters are printed, since two cases hold 3 MiB lines (3 << 20 =
    // 3145728).
    EXPECT_EQ(last_json_object_lines(path, c.limit), c.want) << c.content.substr(0, 60);
  }
}

// The check is strict: one object with optional blanks around it, no leading zeros or bare dots in
// numbers, only known escapes, no raw tab inside strings, no trailing comma; raw UTF-8 bytes pass.
TEST(CoreFiles, JsonObjectCheck) {
  for (const char* good : {"{}", " {\"a\":[1,-2.5e+3,true,false,null,\"\\u00e9\\n\"]}\n", "{\"a\":{\"b\":{}}}",
                           "{\"\xc8\x9b\":0}"}) {
    EXPECT_TRUE(is_json_object(good)) << good;
  }
  for (const char* bad : {"", "[]", "\"x\"", "{", "{}}", "{}{}", "{\"a\"}", "{\"a\":}", "{\"a\":1,}",
                          "{\"a\":01}", "{\"a\":1.}", "{\"a\":.5}", "{\"a\":nul}", "{\"a\":\"\\x\"}",
                          "{\"a\":\"\\u12\"}", "{\"a\":\"tab\there\"}", "{a:1}", "{\"a\":1 \"b\":2}",
                          "{\"a\":NaN}", "{\"a\":-}", "{\"a\":1e}"}) {
    EXPECT_FALSE(is_json_object(bad)) << bad;
  }
  // Nesting 300 arrays deep is rejected while 60 is accepted, so the depth limit lies between
  // these two.
  std::string deep(300, '[');
  EXPECT_FALSE(is_json_object("{\"a\":" + deep + std::string(300, ']') + "}"));
  EXPECT_TRUE(is_json_object("{\"a\":" + std::string(60, '[') + std::string(60, ']') + "}"));
}

// The runner's core-map answer over seeded files, and the resets.
TEST(RunnerCores, MapIncidentsResultsAndResets) {
  TempDir dir;
  const std::string data = dir.file("data");
  fs::create_directories(data);
  // SM 12 and SM 4 name the same place, so only 4 stays, under GPC1 / TPC4 / SM1; SM 3 comes from
  // the client form, and SM 9 has no place and is dropped.
  write_file(data + "/smmap.txt",
             "# SM places\n12 (GPC 1, TPC 4, SM 1)\n3 GPC0 GPCCLIENT_T1_1\n9 unknown\n4 (GPC 1, TPC 4, SM 1) again\n");
  // The middle record lacks its closing brace, so it is missing from the incidents below.
  write_file(data + "/cores.jsonl",
             "{\"t\":1700000000,\"src\":\"run\",\"run\":\"r1\",\"sm\":12,\"kind\":\"mismatch\",\"n\":2}\n"
             "{\"t\":1700000001,\"src\":\"run\",\"run\":\"r1\",\"dev\":\"cpu\",\"cpu\":3,\"kind\":\"crash\"\n"
             "{\"t\":1700000002,\"src\":\"run\",\"run\":\"r2\",\"sm\":3,\"kind\":\"crash\",\"n\":0}\n");
  // The second result has no LF and is cut, so only the first is returned.
  write_file(data + "/results.jsonl", "{\"t\":1.5,\"run\":\"r1\",\"step\":\"RAM\",\"r\":{\"ev\":\"result\"}}\n{\"t\":2");

  Runner r(dir.file("no-worker"), data);
  std::string body = r.cores_json();
  // With no reset files, every reset time reads 0; "reset" follows the GPU file, as the check
  // after the GPU reset shows.
  EXPECT_EQ(body,
            "{\"map\":{\"3\":\"GPC0 / TPC0 / SM1\",\"4\":\"GPC1 / TPC4 / SM1\"},"
            "\"reset\":0.000000,\"resets\":{\"gpu\":0.000000,\"cpu\":0.000000,\"ram\":0.000000,\"disk\":0.000000},"
            "\"incidents\":["
            "{\"t\":1700000000,\"src\":\"run\",\"run\":\"r1\",\"sm\":12,\"kind\":\"mismatch\",\"n\":2},"
            "{\"t\":1700000002,\"src\":\"run\",\"run\":\"r2\",\"sm\":3,\"kind\":\"crash\",\"n\":0}],"
            "\"results\":[{\"t\":1.5,\"run\":\"r1\",\"step\":\"RAM\",\"r\":{\"ev\":\"result\"}}]}");
  EXPECT_TRUE(is_json_object(body));

  // Floored to the millisecond because the file holds only three decimals, so the stored time is
  // not below this value.
  const double before = std::floor(wall_seconds() * 1000) / 1000;
  r.reset_cores("cpu");
  // An unknown name, a path-like name and an empty one write nothing: only cores-reset-cpu.txt is
  // new in the listing, next to the seeded files and the runs folder.
  r.reset_cores("vram");
  r.reset_cores("../x");
  r.reset_cores("");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(data)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"cores-reset-cpu.txt", "cores.jsonl", "results.jsonl", "runs",
                                              "smmap.txt"}));
  std::string cpu = read_whole_file(data + "/cores-reset-cpu.txt");
  // Three decimals after the dot plus the LF make the length exactly the dot's position plus 5.
  EXPECT_EQ(cpu.size(), cpu.find('.') + 5) << cpu;  // "%.3f\n"
  EXPECT_GE(std::atof(cpu.c_str()), before);
  EXPECT_LE(std::atof(cpu.c_str()), wall_seconds() + 1);
  r.reset_cores("gpu");
  EXPECT_TRUE(fs::exists(data + "/cores-reset.txt"));
  body = r.cores_json();
  // After the GPU reset the top-level "reset" is no longer 0, while RAM and disk still have no
  // reset file and stay 0.
  EXPECT_EQ(body.find("\"reset\":0.000000"), std::string::npos) << body;
  EXPECT_NE(body.find("\"ram\":0.000000,\"disk\":0.000000"), std::string::npos) << body;
  EXPECT_TRUE(is_json_object(body));
}

}  // namespace
