/*
 * Checks how the Runner builds its core-map answer from the map, incident and result files in its
 * data folder, and how reset_cores writes the per-class reset times that later answers read back.
 * Each test seeds files in a temporary folder and builds a Runner whose worker path does not
 * exist. It then compares the JSON from cores_json, or the files and refusals left by reset_cores.
 * Later tests cover records far behind the newest lines, a read-only folder, and a FIFO or link
 * sitting at a reset file's temporary name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/base/text.h"
#include "common/json/json_check.h"
#include "common/wall_clock.h"
#include "tester/runner/runner.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace fs = std::filesystem;

namespace {

// The runner's core-map answer over seeded files, and the resets.
TEST(RunnerCores, MapIncidentsResultsAndResets) {
  TempDir dir;
  const std::string data = dir.file("data");
  fs::create_directories(data);
  // The expected map holds only SM 3 and SM 4. "9 unknown" gives no place, and SM 12's place
  // reappears on SM 4's line, which is the one kept.
  write_file(data + "/smmap.txt",
             "# SM places\n12 (GPC 1, TPC 4, SM 1)\n3 GPC0 GPCCLIENT_T1_1\n9 unknown\n4 (GPC 1, TPC 4, SM 1) again\n");
  // The second incident line lacks its closing brace, and the expected answer leaves it out of
  // "incidents" and "units".
  write_file(data + "/cores.jsonl",
             "{\"t\":1700000000,\"src\":\"run\",\"run\":\"r1\",\"sm\":12,\"kind\":\"mismatch\",\"n\":2}\n"
             "{\"t\":1700000001,\"src\":\"run\",\"run\":\"r1\",\"dev\":\"cpu\",\"cpu\":3,\"kind\":\"crash\"\n"
             "{\"t\":1700000002,\"src\":\"run\",\"run\":\"r2\",\"sm\":3,\"kind\":\"crash\",\"n\":0}\n");
  // The second result line is cut short after "t", so only the first result reaches "results".
  write_file(data + "/results.jsonl", "{\"t\":1.5,\"run\":\"r1\",\"step\":\"RAM\",\"r\":{\"ev\":\"result\"}}\n{\"t\":2");

  Runner r(dir.file("no-worker"), data);
  std::string body = r.cores_json();
  // Each unit sums one SM's records. "n" and "mismatch" add the n of mismatch records (2 for SM
  // 12), while "crash" counts crash records (1 for SM 3, whose n is 0). Units keep the file order,
  // SM 12 before SM 3.
  EXPECT_EQ(body,
            "{\"map\":{\"3\":\"GPC0 / TPC0 / SM1\",\"4\":\"GPC1 / TPC4 / SM1\"},"
            "\"reset\":0.000000,\"resets\":{\"gpu\":0.000000,\"cpu\":0.000000,\"ram\":0.000000,\"disk\":0.000000},"
            "\"incidents\":["
            "{\"t\":1700000000,\"src\":\"run\",\"run\":\"r1\",\"sm\":12,\"kind\":\"mismatch\",\"n\":2},"
            "{\"t\":1700000002,\"src\":\"run\",\"run\":\"r2\",\"sm\":3,\"kind\":\"crash\",\"n\":0}],"
            "\"results\":[{\"t\":1.5,\"run\":\"r1\",\"step\":\"RAM\",\"r\":{\"ev\":\"result\"}}],"
            "\"units\":[{\"dev\":\"gpu\",\"sm\":12,\"first\":1700000000.000000,\"last\":1700000000.000000,"
            "\"records\":1,\"n\":2,\"mismatch\":2,\"crash\":0,\"runs\":1,\"partial_runs\":[]},"
            "{\"dev\":\"gpu\",\"sm\":3,\"first\":1700000002.000000,\"last\":1700000002.000000,"
            "\"records\":1,\"n\":0,\"mismatch\":0,\"crash\":1,\"runs\":1,\"partial_runs\":[]}],\"cleared\":[]}");
  EXPECT_TRUE(is_json_object(body));

  // The reset file holds three decimals, so the lower bound is floored to milliseconds to avoid
  // failing on a rounded-down value.
  const double before = std::floor(wall_seconds() * 1000) / 1000;
  r.reset_cores("cpu");
  r.reset_cores("vram");
  r.reset_cores("../x");
  // Of these four classes, only "cpu" leaves a file: "vram", "../x" and the empty name write
  // nothing into the folder.
  r.reset_cores("");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(data)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"cores-reset-cpu.txt", "cores.jsonl", "results.jsonl", "runs",
                                              "smmap.txt"}));
  std::string cpu = read_test_file(data + "/cores-reset-cpu.txt");
  // One newline after three digits past the point gives a length of the point's index plus 5.
  EXPECT_EQ(cpu.size(), cpu.find('.') + 5) << cpu;  // "%.3f\n"
  EXPECT_GE(std::atof(cpu.c_str()), before);
  // The second of slack covers the time between the write and this read.
  EXPECT_LE(std::atof(cpu.c_str()), wall_seconds() + 1);
  r.reset_cores("gpu");
  EXPECT_TRUE(fs::exists(data + "/cores-reset.txt"));
  body = r.cores_json();
  // After the GPU reset the top-level "reset" takes the new time, while the RAM and disk resets
  // stay at zero.
  EXPECT_EQ(body.find("\"reset\":0.000000"), std::string::npos) << body;
  EXPECT_NE(body.find("\"ram\":0.000000,\"disk\":0.000000"), std::string::npos) << body;
  EXPECT_TRUE(is_json_object(body));
}

// One SM 9 record before 6000 records of SM 3 in two runs, and a RAM
// result before 400 processor results: SM 9 and the RAM result stay in the
// answer, and an append is in the next one. After a GPU reset only what
// follows it is summed, and what came before is in "cleared".
TEST(RunnerCores, EarlyUnitsStayInTheAnswer) {
  TempDir dir;
  const std::string data = dir.file("data");
  fs::create_directories(data);
  const std::string sm9 = R"({"t":1700000000.5,"src":"run","run":"r0","sm":9,"kind":"mismatch","n":152})";
  std::string cores = sm9 + "\n";
  for (int i = 0; i < 6000; ++i)
    cores += R"({"t":17000001)" + std::to_string(10000 + i) + R"(,"src":"run","run":")" + (i < 3000 ? "r1" : "r2") +
             R"(","sm":3,"kind":"mismatch","n":2})" + "\n";
  write_file(data + "/cores.jsonl", cores);
  const std::string ram = R"({"t":1700000000.25,"run":"r0","step":"RAM","r":{"ev":"result","kind":"ram","errors":7}})";
  std::string results = ram + "\n";
  for (int i = 0; i < 400; ++i)
    results += R"({"t":1700000200,"run":"r1","step":"CPU","r":{"ev":"result","kind":"cpu_single"}})"
               "\n";
  write_file(data + "/results.jsonl", results);

  Runner r(dir.file("no-worker"), data);
  std::string body = r.cores_json();
  EXPECT_TRUE(is_json_object(body));
  EXPECT_NE(body.find(R"("units":[{"dev":"gpu","sm":9,"first":1700000000.500000,"last":1700000000.500000,)"
                      R"("records":1,"n":152,"mismatch":152,"crash":0,"runs":1,"partial_runs":[]},)"
                      R"({"dev":"gpu","sm":3,"first":1700000110000.000000,)"),
            std::string::npos)
      << body.substr(body.find("\"units\""));
  // 6000 records with n 2 each sum to 12000, spread over the two runs r1 and r2.
  EXPECT_NE(body.find(R"("records":6000,"n":12000,"mismatch":12000,"crash":0,"runs":2,)"), std::string::npos);
  EXPECT_NE(body.find("\"incidents\":[" + sm9 + ","), std::string::npos);
  EXPECT_NE(body.find("\"results\":[" + ram + ","), std::string::npos);

  // The reset time falls on record 3000, and the expected sums keep a record whose time equals it:
  // first 1700000113000, 3000 records.
  write_file(data + "/cores-reset.txt", "1700000113000\n");
  // The appended SM 9 record has no kind, yet it still forms a unit after the reset.
  write_file(data + "/cores.jsonl", cores + R"({"t":1700000200000,"src":"run","run":"r3","sm":9,"n":1})"
                                            "\n");
  body = r.cores_json();
  EXPECT_NE(body.find(R"("units":[{"dev":"gpu","sm":3,"first":1700000113000.000000,"last":1700000115999.000000,)"
                      R"("records":3000,)"),
            std::string::npos)
      << body.substr(body.find("\"units\""));
  EXPECT_NE(body.find(R"({"dev":"gpu","sm":9,"first":1700000200000.000000,)"), std::string::npos);
  // What the reset cleared, SM 9's record far behind the newest lines too.
  EXPECT_NE(body.find(R"("cleared":[{"dev":"gpu","sm":9,"records":1,"n":152,"last":1700000000.500000},)"
                      R"({"dev":"gpu","sm":3,"records":3000,"n":6000,"last":1700000112999.000000}]})"),
            std::string::npos)
      << body.substr(body.find("\"cleared\""));
}

// A reset time that cannot be written is refused with the reason, and the
// old reset time stays.
TEST(RunnerCores, ResetOnAReadOnlyFolderIsRefused) {
  // A small scratch file system is mounted so that it can later be made read-only. Where mounting
  // is refused, the test is skipped.
  ScratchFs scratch(256 * 1024);
  if (!scratch.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  const std::string data = scratch.file("data");
  Runner r(scratch.file("no-worker"), data);
  ASSERT_EQ(r.reset_cores("gpu"), "");
  const std::string before = read_test_file(data + "/cores-reset.txt");
  ASSERT_TRUE(scratch.make_read_only());
  const std::string refusal = r.reset_cores("gpu");
  // rfind at position 0 tests that the refusal begins with the prefix. The rest carries the
  // system's reason text.
  EXPECT_EQ(refusal.rfind("cannot write the reset time: ", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("Read-only file system"), std::string::npos) << refusal;
  // The refused reset leaves the earlier reset file's content unchanged.
  EXPECT_EQ(read_test_file(data + "/cores-reset.txt"), before);
  EXPECT_EQ(r.reset_cores("vram"), "");  // an unknown class is still no error
}

// What stands at a reset file's old temporary name is neither waited on (a
// FIFO) nor written through (a link to a file elsewhere): both resets are
// done, with files of their own.
TEST(RunnerCores, ResetIgnoresAFifoOrALinkAtTheTemporaryName) {
  TempDir dir;
  const std::string data = dir.file("data");
  fs::create_directories(data);
  const std::string elsewhere = dir.file("elsewhere");
  // The link points at a path that does not exist, so any write through the link would create
  // "elsewhere".
  ASSERT_EQ(::symlink(elsewhere.c_str(), (data + "/cores-reset-cpu.txt.tmp").c_str()), 0);
  // FifoTrap places a FIFO at the GPU reset's temporary name. Opening it for writing would block
  // without a reader, so a completed reset shows it was not waited on.
  FifoTrap fifo({data + "/cores-reset.txt.tmp"});
  Runner r(dir.file("no-worker"), data);
  EXPECT_EQ(r.reset_cores("gpu"), "");
  EXPECT_EQ(r.reset_cores("cpu"), "");
  EXPECT_FALSE(fs::exists(elsewhere));
  for (const char* name : {"/cores-reset.txt", "/cores-reset-cpu.txt"}) {
    // symlink_status does not follow links, so this fails if the final name is still a link or
    // anything other than a plain file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data + name))) << name;
    EXPECT_GT(std::atof(read_test_file(data + name).c_str()), 1e9) << name;
  }
}

}  // namespace

}  // namespace orvel::tester
