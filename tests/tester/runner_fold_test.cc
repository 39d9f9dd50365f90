// Folding worker lines into the run's statistics, error list and data files.
#include <gtest/gtest.h>

#include "common/text.h"
#include "common/json/flat_json.h"
#include "common/json/json_check.h"
#include "tester/runner.h"
#include "tests/tester/runner_test_peer.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

namespace {

// Timing with a 20 ms monitor period and a 2000 ms probe limit, given to every Runner these tests
// build.
RunnerTiming fast_timing() {
  RunnerTiming t;
  t.monitor_period_ms = 20;
  t.probe_limit_ms = 2000;
  return t;
}

// The step each GPU fold is charged to. Its label "Nuclee" is what first_step, the error-list step
// and the records' test field carry.
Step gpu_step() {
  Step s;
  s.id = "alu";
  s.label = "Nuclee";
  s.group = "cores";
  return s;
}

// The (sm, n, crash) of each error-list entry, as "sm:n" or "sm:crash".
std::string incidents(Runner& r) {
  // A missing "sm" prints -99 and a missing "n" prints -1. A crash entry prints "crash" in place
  // of its count. Each entry ends with a space, so an empty list gives "".
  std::string out;
  for (const auto& e : RunnerTestPeer::errors_list(r)) {
    out += std::to_string(static_cast<int>(json_get_number(e, "sm", -99))) + ":" +
           (e.find("\"crash\":true") != std::string::npos ? std::string("crash")
                                                         : std::to_string(static_cast<long>(json_get_number(e, "n", -1)))) +
           " ";
  }
  return out;
}

}  // namespace

// Each case folds its lines into a fresh Runner. The first case shows entries come out in SM order
// (3 before 17) though the tick listed 17 first. An iso line charges its mismatch to its sm and
// adds any other SMs from its bad map. Two iso lines on SM 4 count isolated once, and a crash
// without target is entered as SM -1.
TEST(RunnerFold, SmIncidentsFromTicksAndIsolation) {
  struct Case {
    std::vector<std::string> lines;
    const char* incidents;
    int isolated;
  } cases[] = {
      {{R"({"ev":"tick","bad":{"17":1,"3":2}})"}, "3:2 17:1 ", 0},
      {{R"({"ev":"tick","bad":{}})", R"({"ev":"tick","mismatch":4})"}, "", 0},
      {{R"({"ev":"iso","sm":4,"mismatch":6,"bad":{"4":6}})"}, "4:6 ", 1},
      {{R"({"ev":"iso","sm":4,"mismatch":6,"bad":{"9":1}})"}, "4:6 9:1 ", 1},
      {{R"({"ev":"iso","sm":4,"mismatch":0})", R"({"ev":"iso","sm":4,"mismatch":0})"}, "", 1},
      {{R"({"ev":"iso","mismatch":5})"}, "", 0},  // no SM: no incident of its own, not isolated
      {{R"({"ev":"crash","kind":"og_alu","msg":"x"})"}, "-1:crash ", 0},
      {{R"({"ev":"crash","kind":"og_alu","target":6,"msg":"x"})"}, "6:crash ", 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Runner r(dir.file("none"), dir.file("data"), fast_timing());
    for (const auto& l : c.lines) RunnerTestPeer::fold(r, gpu_step(), l);
    EXPECT_EQ(incidents(r), c.incidents) << c.lines[0];
    // isolated is read with a default of -1, so a summary lacking the field fails every case, even
    // those expecting 0.
    EXPECT_EQ(json_get_number(r.summary_json("pass", ""), "isolated", -1), c.isolated) << c.lines[0];
  }
}

// The first incident of an SM copies the readings of that moment; later
// ones leave them. Each incident writes one SM record to cores.jsonl.
TEST(RunnerFold, FirstIncidentKeepsItsReadings) {
  TempDir dir;
  Runner r(dir.file("none"), dir.file("data"), fast_timing());
  // These readings (81, 1800, 250.5) are current at the first incident on SM 3. The later set (90,
  // 1500, 300) must reach only the second cores.jsonl record, not first_* or the error-list entry.
  RunnerTestPeer::set_readings(r, 81, 1800, 250.5);
  RunnerTestPeer::fold(r, gpu_step(), R"({"ev":"tick","bad":{"3":2}})");
  RunnerTestPeer::set_readings(r, 90, 1500, 300);
  RunnerTestPeer::fold(r, gpu_step(), R"({"ev":"tick","bad":{"3":1}})");
  std::string summary = r.summary_json("fail", "");
  // mismatch 3 is the sum 2 + 1 of the two ticks; events 2 counts the ticks that hit SM 3.
  EXPECT_NE(summary.find(R"("bad_sms":{"3":{"mismatch":3,"crash":0,"events":2,)"), std::string::npos) << summary;
  EXPECT_NE(summary.find(R"("first_step":"Nuclee","first_temp":81,"first_clk":1800,"first_power":250.5}})"),
            std::string::npos)
      << summary;
  // One record per tick, each with its own n and the readings of its fold. run is "" because no
  // run was begun.
  std::vector<std::string> records = split_lines(read_whole_file(dir.file("data/cores.jsonl")));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find(R"(,"src":"run","run":"","sm":3,"kind":"mismatch","n":2,"test":"Nuclee",)"
                            R"("clk":1800,"temp":81,"power":250.5})"),
            std::string::npos)
      << records[0];
  EXPECT_NE(records[1].find(R"("n":1,"test":"Nuclee","clk":1500,"temp":90,"power":300})"), std::string::npos);
  EXPECT_NE(RunnerTestPeer::errors_list(r)[0].find(R"(,"step":"Nuclee","sm":3,"n":2,"crash":false,"temp":81,)"
                                                   R"("clk":1800,"power":250.5})"),
            std::string::npos);
}

// Past 3000 SM records and 500 error-list entries a run keeps counting in
// its statistics only.
TEST(RunnerFold, IncidentLimitsPerRun) {
  TempDir dir;
  Runner r(dir.file("none"), dir.file("data"), fast_timing());
  std::string tick = R"({"ev":"tick","bad":{)";
  // One tick naming SMs 0 through 3000 with one mismatch each: 3001 incidents, one past the record
  // limit.
  for (int sm = 0; sm < 3001; ++sm) tick += (sm ? ",\"" : "\"") + std::to_string(sm) + "\":1";
  tick += "}}";
  RunnerTestPeer::fold(r, gpu_step(), tick);
  EXPECT_EQ(split_lines(read_whole_file(dir.file("data/cores.jsonl"))).size(), 3000u);
  EXPECT_EQ(RunnerTestPeer::errors_list(r).size(), 500u);
  std::string summary = r.summary_json("fail", "");
  // SM 3000, the 3001st incident, still reaches bad_sms though neither its record nor an
  // error-list entry was kept.
  EXPECT_NE(summary.find(R"("3000":{"mismatch":1,)"), std::string::npos);
}

// Result lines: error sums, the summary's sys list, results.jsonl and the
// incident records of RAM and disk results with errors.
TEST(RunnerFold, ResultLines) {
  TempDir dir;
  Runner r(dir.file("none"), dir.file("data"), fast_timing());
  // All seven results fold under one step labelled as RAM, so every record's step and test show
  // that label whatever the kind.
  Step ram = gpu_step();
  ram.label = "RAM: 2 treceri";
  const std::string ram_line = R"({"ev":"result","kind":"ram","errors":5,"passes":2})";
  const std::string disk_ok = R"({"ev":"result","kind":"disk","path":"/mnt/x","label":"Disc /mnt","errors":0})";
  const std::string disk_bad =
      R"({"ev":"result","kind":"disk","path":"/mnt/x","label":"Disc /mnt","errors":2,"error":"verify failed"})";
  const std::string cpu = R"({"ev":"result","kind":"cpu_single","threads":8})";
  for (const auto& l : {ram_line, disk_ok, disk_bad, cpu, std::string(R"({"ev":"result","kind":"vram","errors":3})"),
                        std::string(R"({"ev":"result","kind":"pcie","errors":1})"),
                        std::string(R"({"ev":"result","kind":"perf","fp32":10.5})")}) {
    RunnerTestPeer::fold(r, ram, l);
  }
  std::string summary = r.summary_json("fail", "");
  EXPECT_TRUE(is_json_object(summary)) << summary;
  // vram and pcie errors are summed but do not join sys. perf goes to its own field, and sys keeps
  // ram, both disks and cpu in fold order.
  EXPECT_NE(summary.find(R"("vram_errors":3,"pcie_errors":1,)"), std::string::npos);
  EXPECT_NE(summary.find(R"("ram_errors":5,"disk_errors":2,"sys":[)" + ram_line + "," + disk_ok + "," + disk_bad +
                         "," + cpu + "]"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find(R"(,"perf":{"ev":"result","kind":"perf","fp32":10.5},"vram":)"), std::string::npos);

  std::vector<std::string> results = split_lines(read_whole_file(dir.file("data/results.jsonl")));
  // Four lines reach results.jsonl, and results[2] being the bad disk line matches the order of
  // sys. Each wraps the result under "r" after run and step.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[2].substr(results[2].find(",\"run\"")),
            R"(,"run":"","step":"RAM: 2 treceri","r":)" + disk_bad + "}");
  // The first field's number has exactly six digits after its point: the point plus seven
  // positions lands on the first comma.
  EXPECT_EQ(results[0].find('.') + 7, results[0].find(','));  // "t" with six decimals
  std::vector<std::string> cores = split_lines(read_whole_file(dir.file("data/cores.jsonl")));
  // Only the ram result (5 errors) and the bad disk (2) write incidents; disk_ok with 0 writes
  // none. The RAM record gets a fixed message and an empty path, the disk one its path and label.
  ASSERT_EQ(cores.size(), 2u);
  EXPECT_NE(cores[0].find(R"("dev":"ram","kind":"ram","n":5,"test":"RAM: 2 treceri","path":"",)"
                          R"("msg":"erori la verificarea memoriei"})"),
            std::string::npos)
      << cores[0];
  EXPECT_NE(cores[1].find(R"("dev":"disk","kind":"disk","n":2,"test":"RAM: 2 treceri","path":"/mnt/x",)"
                          R"("msg":"Disc /mnt"})"),
            std::string::npos)
      << cores[1];
  for (const auto& l : results) EXPECT_TRUE(is_json_object(l)) << l;
  for (const auto& l : cores) EXPECT_TRUE(is_json_object(l)) << l;
}

// CPU incidents: ticks and isolation lines name the thread; no thread, no
// statistics.
TEST(RunnerFold, CpuIncidents) {
  TempDir dir;
  Runner r(dir.file("none"), dir.file("data"), fast_timing());
  // A CPU step; crash_list names it by id ("cpu_iso"), while bad_cpus' first_step uses its label.
  Step cpu = gpu_step();
  cpu.id = "cpu_iso";
  cpu.label = "Procesor";
  cpu.group = "cpu_iso";
  // Threads 5 and 1 get their counts and the empty tick adds nothing. The iso line with mismatch 0
  // leaves thread 6 out until the one with 4.
  RunnerTestPeer::fold(r, cpu, R"({"ev":"cpu_tick","badcpu":{"5":2,"1":1}})");
  RunnerTestPeer::fold(r, cpu, R"({"ev":"cpu_tick","badcpu":{}})");
  RunnerTestPeer::fold(r, cpu, R"({"ev":"cpu_iso","cpu":6,"mismatch":0})");
  RunnerTestPeer::fold(r, cpu, R"({"ev":"cpu_iso","cpu":6,"mismatch":4})");
  // Coming before any cpu_iso_start, this crash is listed with cpu -1 and counts in crashes, yet
  // no bad_cpus entry gets a crash.
  RunnerTestPeer::fold(r, cpu, R"({"ev":"crash","msg":"died"})");  // before any cpu_iso_start
  RunnerTestPeer::fold(r, cpu, R"({"ev":"cpu_iso_start","cpu":2})");
  // cpu_iso_start sets the current thread, which the earlier crash could not name.
  EXPECT_EQ(RunnerTestPeer::current_cpu(r), 2);
  std::string summary = r.summary_json("fail", "");
  EXPECT_NE(summary.find(R"("bad_cpus":{"1":{"mismatch":1,"crash":0,"first_step":"Procesor"},)"
                         R"("5":{"mismatch":2,"crash":0,"first_step":"Procesor"},)"
                         R"("6":{"mismatch":4,"crash":0,"first_step":"Procesor"}})"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find(R"("crashes":1,)"), std::string::npos);
  EXPECT_NE(summary.find(R"("crash_list":[{"step":"cpu_iso","cpu":-1,"msg":"died"}])"), std::string::npos);
  std::vector<std::string> cores = split_lines(read_whole_file(dir.file("data/cores.jsonl")));
  // One record per thread with a nonzero count, cpu 1 first, the same ascending order as bad_cpus.
  ASSERT_EQ(cores.size(), 3u);
  EXPECT_NE(cores[0].find(R"("dev":"cpu","cpu":1,"kind":"mismatch","n":1,"test":"Procesor"})"), std::string::npos);
  EXPECT_EQ(incidents(r), "");  // CPU incidents are not SM error-list entries
}

// A missing key or empty object gives an empty map. A count of UINT64_MAX is kept whole. A key cut
// before its closing quote gives nothing, while a complete pair before a trailing comma is kept.
TEST(RunnerFold, CountMapReader) {
  struct Case {
    const char* line;
    std::map<int, uint64_t> map;
  } cases[] = {
      {R"({"bad":{"3":2,"17":1}})", {{3, 2}, {17, 1}}},
      {R"({"bad":{}})", {}},
      {R"({"x":1})", {}},
      {R"({"bad":{"3":2,"3":5}})", {{3, 7}}},          // a repeated key sums
      {R"({"bad":{"a":4}})", {{0, 4}}},                // not a number: key 0
      {R"({"bad":{"1":2 "2":3}})", {{1, 2}}},          // no comma: the scan ends
      {R"({"bad":{"1":18446744073709551615}})", {{1, UINT64_MAX}}},
      {R"({"bad":{"1)", {}},                           // cut: no closing quote
      {R"({"bad":{"1":2,)", {{1, 2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(json_get_count_map(c.line, "bad"), c.map) << c.line;
}

// is_json_object accepts one object with optional surrounding whitespace. It refuses top-level
// arrays and strings, trailing commas, objects back to back, leading zeros, bare or signed number
// forms, bad escapes, a raw tab in a string, bare keys, truncation, and a record whose text runs
// into another's.
TEST(RunnerFold, JsonObjectCheck) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({})", true},
      {R"( {"a":1} )", true},
      {R"({"a":[1,-2.5e+3,true,false,null,"x\"\\\/\b\f\n\r\t\u00e9"],"b":{"c":{}}})", true},
      {"{\"a\":\"\xc3\xa9\"}", true},
      {R"({"a":1,})", false},
      {R"({"a":1}{"b":2})", false},
      {R"({"a":01})", false},
      {R"({"a":1.})", false},
      {R"({"a":.5})", false},
      {R"({"a":+1})", false},
      {R"({"a":"\x"})", false},
      {R"({"a":"\u12"})", false},
      {"{\"a\":\"tab\there\"}", false},
      {R"({"a":tru})", false},
      {R"({a:1})", false},
      {R"([1])", false},
      {R"("x")", false},
      {R"({"a":1)", false},
      {R"({"t":1.0,"src":"run","sm{"t":2.0}})", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_json_object(c.text), c.ok) << c.text;
  std::string deep;
  // 64 nested objects pass while one more wrapping layer is refused, so the depth limit lies
  // between the two.
  for (int i = 0; i < 64; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 64; ++i) deep += "}";
  EXPECT_TRUE(is_json_object(deep));
  EXPECT_FALSE(is_json_object("{\"a\":" + deep + "}"));
}

}  // namespace orvel::tester
