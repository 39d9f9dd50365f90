// Folding worker lines into a run's statistics, error list, data-file
// records and summary.
#include "tester/runner/run_stats.h"

#include <gtest/gtest.h>

#include "common/json/flat_json.h"
#include "common/json/json_check.h"

namespace orvel::tester {

namespace {

constexpr double kStart = 1000;

Step gpu_step() {
  Step s;
  s.id = "alu";
  s.label = "Nuclee";
  s.group = StepGroup::kCores;
  return s;
}

// The (sm, n, crash) of each error-list entry, as "sm:n" or "sm:crash".
std::string incidents(const RunStats& st) {
  std::string out;
  for (const auto& e : st.errors()) {
    out += std::to_string(static_cast<int>(json_get_number(e, "sm", -99))) + ":" +
           (e.find("\"crash\":true") != std::string::npos
                ? std::string("crash")
                : std::to_string(static_cast<long>(json_get_number(e, "n", -1)))) +
           " ";
  }
  return out;
}

// The texts of the records for `file`, in order.
std::vector<std::string> records_of(const FoldEffects& fx, DataFile file) {
  std::vector<std::string> out;
  for (const DataRecord& r : fx.records) {
    if (r.file == file) out.push_back(r.text);
  }
  return out;
}

std::string summary(const RunStats& st) { return st.summary_json({Verdict::kFail, StopReason::kNone}, kStart, ""); }

}  // namespace

TEST(RunStats, SmIncidentsFromTicksAndIsolation) {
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
    RunStats st("r1", kStart);
    FoldEffects fx;
    for (const auto& l : c.lines) st.fold(gpu_step(), l, kStart + 1, {}, fx);
    EXPECT_EQ(incidents(st), c.incidents) << c.lines[0];
    EXPECT_EQ(json_get_number(summary(st), "isolated", -1), c.isolated) << c.lines[0];
  }
}

// The first incident of an SM copies the readings of that moment; later
// ones leave them. Each incident gives one SM record for cores.jsonl and one
// incident to show, with the readings of its own moment.
TEST(RunStats, FirstIncidentKeepsItsReadings) {
  RunStats st("r1", kStart);
  FoldEffects fx;
  st.fold(gpu_step(), R"({"ev":"tick","bad":{"3":2}})", kStart + 2.04, {81, 1800, 250.5}, fx);
  st.fold(gpu_step(), R"({"ev":"tick","bad":{"3":1}})", kStart + 7, {90, 1500, 300}, fx);
  const std::string s = summary(st);
  EXPECT_NE(s.find(R"("bad_sms":{"3":{"mismatch":3,"crash":0,"events":2,"first_t":2,"last_t":7,)"), std::string::npos)
      << s;
  EXPECT_NE(s.find(R"("first_step":"Nuclee","first_temp":81,"first_clk":1800,"first_power":250.5}})"),
            std::string::npos)
      << s;
  const std::vector<std::string> records = records_of(fx, DataFile::kCores);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find(R"(,"src":"run","run":"r1","sm":3,"kind":"mismatch","n":2,"test":"Nuclee",)"
                            R"("clk":1800,"temp":81,"power":250.5})"),
            std::string::npos)
      << records[0];
  EXPECT_NE(records[1].find(R"("n":1,"test":"Nuclee","clk":1500,"temp":90,"power":300})"), std::string::npos);
  EXPECT_NE(st.errors()[0].find(R"(,"step":"Nuclee","sm":3,"n":2,"crash":false,"temp":81,)"
                                R"("clk":1800,"power":250.5})"),
            std::string::npos);
  ASSERT_EQ(fx.incidents.size(), 2u);
  EXPECT_FALSE(fx.incidents[1].cpu);
  EXPECT_EQ(fx.incidents[1].unit, 3);
  EXPECT_EQ(fx.incidents[1].n, 1u);
  EXPECT_DOUBLE_EQ(fx.incidents[1].t_s, 7);
  EXPECT_EQ(fx.incidents[1].readings.temp_c, 90);
}

// Past 500 error-list entries a run keeps counting in its statistics only.
// Each SM is a unit that keeps its first record past the limit of 3000,
// unmarked, up to a bound far above any card's SMs: a worker that names ever
// new SMs does not grow the file without end.
TEST(RunStats, IncidentLimitsPerRun) {
  RunStats st("r1", kStart);
  FoldEffects fx;
  const int sms = kMaxSmRecordsPerRun + 1 + kMaxUnitsPastRecordLimit + 10;
  std::string tick = R"({"ev":"tick","bad":{)";
  for (int sm = 0; sm < sms; ++sm) tick += (sm ? ",\"" : "\"") + std::to_string(sm) + "\":1";
  tick += "}}";
  st.fold(gpu_step(), tick, kStart, {}, fx);
  const std::vector<std::string> cores = records_of(fx, DataFile::kCores);
  ASSERT_EQ(cores.size(), static_cast<size_t>(kMaxSmRecordsPerRun + kMaxUnitsPastRecordLimit));
  for (const std::string& r : cores) ASSERT_EQ(r.find("capped"), std::string::npos) << r;
  EXPECT_NE(cores[3000].find(R"("sm":3000,)"), std::string::npos);
  EXPECT_NE(cores.back().find(R"("sm":4023,)"), std::string::npos);
  EXPECT_TRUE(fx.core_records_dropped);
  EXPECT_EQ(st.errors().size(), 500u);
  EXPECT_NE(summary(st).find(R"("4030":{"mismatch":1,)"), std::string::npos);
}

// A worker that repeats one incident line without end: past the per-run
// limit the unit keeps two more records, the second marked "capped", then
// the run drops its records and says so once; a RAM, disk or processor
// result holds its whole count and is kept unmarked, up to the run's bound
// of results. The summary still counts every line.
TEST(RunStats, RepeatedIncidentLinesAreBoundedPerRun) {
  struct Case {
    const char* line;
    const char* counted;  // what the summary holds after 3003 lines
    size_t kept;          // records written; the notice comes with the next line
    int capped;           // the line whose record is marked, -1: none
  } cases[] = {
      {R"({"ev":"tick","bad":{"3":1}})", R"("bad_sms":{"3":{"mismatch":3003,)", 3002, 3001},
      {R"({"ev":"cpu_tick","badcpu":{"5":1}})", R"("bad_cpus":{"5":{"mismatch":3003,)", 3002, 3001},
      {R"({"ev":"crash","kind":"og_alu","msg":"x"})", R"("crashes":3003,)", 3002, 3001},
      {R"({"ev":"result","kind":"ram","errors":2,"passes":1})", R"("ram_errors":6006,)", kMaxSysResults, -1},
      {R"({"ev":"result","kind":"disk","path":"/x","label":"Disc /","errors":1})", R"("disk_errors":3003,)",
       kMaxSysResults, -1},
      {R"({"ev":"result","kind":"cpu_mix","errors":1})", R"("sys":[)", kMaxSysResults, -1},
  };
  for (const Case& c : cases) {
    RunStats st("r1", kStart);
    size_t kept = 0;
    int capped = -1;
    std::vector<int> notices;
    for (int i = 0; i < 3003; ++i) {
      FoldEffects fx;
      st.fold(gpu_step(), c.line, kStart, {}, fx);
      for (const std::string& r : records_of(fx, DataFile::kCores)) {
        ++kept;
        if (r.find(R"(,"capped":true})") != std::string::npos) capped = i;
        ASSERT_TRUE(is_json_object(r)) << r;
      }
      if (fx.core_records_dropped) notices.push_back(i);
    }
    EXPECT_EQ(kept, c.kept) << c.line;
    EXPECT_EQ(capped, c.capped) << c.line;
    EXPECT_EQ(notices, std::vector<int>{static_cast<int>(c.kept)}) << c.line;
    EXPECT_NE(summary(st).find(c.counted), std::string::npos) << c.line;
  }
  // SM records have a limit of their own: a full CPU limit leaves them.
  RunStats st("r1", kStart);
  FoldEffects fx;
  for (int i = 0; i < 3002; ++i) st.fold(gpu_step(), R"({"ev":"cpu_tick","badcpu":{"5":1}})", kStart, {}, fx);
  FoldEffects sm;
  st.fold(gpu_step(), R"({"ev":"tick","bad":{"3":1}})", kStart, {}, sm);
  ASSERT_EQ(records_of(sm, DataFile::kCores).size(), 1u);
  EXPECT_EQ(records_of(sm, DataFile::kCores)[0].find("capped"), std::string::npos);
  EXPECT_NE(core_records_dropped_notice().find(R"({"ev":"log","text":"incident records dropped)"), std::string::npos);
  // The report says that each unit keeps its first only from these words.
  EXPECT_NE(core_records_dropped_notice().find("each unit keeps its first"), std::string::npos);
}

// Once one unit has filled a run's records, every unit past the limit keeps
// its first record as it is and its second marked "capped", which tells
// that the run dropped the unit's later records: the filling SM, another
// SM, the card's place without an SM, and for the other limit a CPU thread,
// a processor crash without a thread, and the crashes of two disk steps
// without a path, each a unit by its step's label. RAM and disk results are
// all kept, unmarked.
TEST(RunStats, EveryUnitKeepsItsFirstRecordsPastTheLimit) {
  Step ram = gpu_step();
  ram.group = StepGroup::kRam;
  Step disk = gpu_step();
  disk.group = StepGroup::kDisk;
  Step disk_b = disk;
  disk_b.label = "Disc B";
  Step cpu = gpu_step();
  cpu.group = StepGroup::kCpu;
  struct Kept {
    const char* text;
    bool capped;
  };
  struct Case {
    const char* fill;  // 3001 of them: the limit, and the unit's first record past it
    std::vector<std::pair<const Step*, std::string>> later;
    std::vector<Kept> kept;  // what the later lines keep, in order
  } cases[] = {
      {R"({"ev":"tick","bad":{"3":1}})",
       {{nullptr, R"({"ev":"tick","bad":{"3":5}})"},
        {nullptr, R"({"ev":"tick","bad":{"3":5}})"},
        {nullptr, R"({"ev":"tick","bad":{"9":2}})"},
        {nullptr, R"({"ev":"iso","sm":9,"mismatch":4})"},
        {nullptr, R"({"ev":"crash","kind":"og_alu","target":-1,"msg":"m"})"},
        {nullptr, R"({"ev":"crash","kind":"og_alu","target":-1,"msg":"m"})"},
        {nullptr, R"({"ev":"crash","kind":"og_alu","target":-1,"msg":"m"})"},
        {nullptr, R"({"ev":"crash","kind":"og_alu","target":12,"msg":"m"})"}},
       {{R"("sm":3,"kind":"mismatch","n":5,)", true},
        {R"("sm":9,"kind":"mismatch","n":2,)", false},
        {R"("sm":9,"kind":"mismatch","n":4,)", true},
        {R"("kind":"crash","n":0,"test":"Nuclee","clk")", false},
        {R"("kind":"crash","n":0,"test":"Nuclee","clk")", true},
        {R"("sm":12,"kind":"crash",)", false}}},
      {R"({"ev":"cpu_tick","badcpu":{"1":1}})",
       {{&cpu, R"({"ev":"cpu_tick","badcpu":{"1":1,"6":3}})"},
        {&cpu, R"({"ev":"cpu_tick","badcpu":{"6":3}})"},
        {&cpu, R"({"ev":"crash","kind":"exit","msg":"m"})"},
        {&ram, R"({"ev":"result","kind":"ram","errors":2})"},
        {&ram, R"({"ev":"result","kind":"ram","errors":3})"},
        {&ram, R"({"ev":"result","kind":"ram","errors":4})"},
        {&ram, R"({"ev":"crash","kind":"exit","msg":"m"})"},
        {&disk, R"({"ev":"result","kind":"disk","path":"/a","label":"A","errors":1})"},
        {&disk, R"({"ev":"result","kind":"disk","path":"/b","label":"B","errors":1})"},
        {&disk, R"({"ev":"crash","kind":"exit","msg":"m"})"},
        {&disk_b, R"({"ev":"crash","kind":"exit","msg":"m"})"},
        {nullptr, R"({"ev":"tick","bad":{"3":1}})"}},
       {{R"("dev":"cpu","cpu":1,)", true},
        {R"("dev":"cpu","cpu":6,)", false},
        {R"("dev":"cpu","cpu":6,)", true},
        {R"("dev":"cpu","kind":"crash",)", false},
        {R"("dev":"ram","kind":"ram","n":2,)", false},
        {R"("dev":"ram","kind":"ram","n":3,)", false},
        {R"("dev":"ram","kind":"ram","n":4,)", false},
        {R"("dev":"ram","kind":"crash",)", false},
        {R"("dev":"disk","kind":"disk","n":1,"test":"Nuclee","path":"/a",)", false},
        {R"("dev":"disk","kind":"disk","n":1,"test":"Nuclee","path":"/b",)", false},
        {R"("dev":"disk","kind":"crash","n":0,"test":"Nuclee",)", false},
        {R"("dev":"disk","kind":"crash","n":0,"test":"Disc B",)", false},
        {R"("sm":3,"kind":"mismatch","n":1,)", false}}},  // under its own limit
  };
  for (const Case& c : cases) {
    RunStats st("r1", kStart);
    FoldEffects fill;
    for (int i = 0; i < 3001; ++i) st.fold(gpu_step(), c.fill, kStart, {}, fill);
    ASSERT_EQ(records_of(fill, DataFile::kCores).size(), 3001u) << c.fill;
    FoldEffects fx;
    for (const auto& [step, line] : c.later) st.fold(step ? *step : gpu_step(), line, kStart, {}, fx);
    const std::vector<std::string> cores = records_of(fx, DataFile::kCores);
    ASSERT_EQ(cores.size(), c.kept.size()) << c.fill;
    for (size_t i = 0; i < cores.size(); ++i) {
      EXPECT_NE(cores[i].find(c.kept[i].text), std::string::npos) << cores[i];
      EXPECT_EQ(cores[i].find(R"(,"capped":true})") != std::string::npos, c.kept[i].capped) << cores[i];
    }
  }
}

// Result lines: error sums, the summary's sys list, the results records and
// the incident records of RAM and disk results with errors.
TEST(RunStats, ResultLines) {
  RunStats st("r1", kStart);
  FoldEffects fx;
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
    st.fold(ram, l, kStart + 1.25, {}, fx);
  }
  EXPECT_TRUE(st.failed());
  EXPECT_FALSE(st.gpu_error_found());
  const std::string s = summary(st);
  EXPECT_TRUE(is_json_object(s)) << s;
  EXPECT_NE(s.find(R"("vram_errors":3,"pcie_errors":1,)"), std::string::npos);
  EXPECT_NE(s.find(R"("ram_errors":5,"disk_errors":2,"sys":[)" + ram_line + "," + disk_ok + "," + disk_bad + "," +
                   cpu + "]"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find(R"(,"perf":{"ev":"result","kind":"perf","fp32":10.5},"vram":)"), std::string::npos);

  const std::vector<std::string> results = records_of(fx, DataFile::kResults);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[2], R"({"t":1001.250000,"run":"r1","step":"RAM: 2 treceri","r":)" + disk_bad + "}");
  const std::vector<std::string> cores = records_of(fx, DataFile::kCores);
  ASSERT_EQ(cores.size(), 2u);
  EXPECT_NE(cores[0].find(R"("dev":"ram","kind":"ram","n":5,"test":"RAM: 2 treceri","path":"",)"
                          R"("msg":"erori la verificarea memoriei"})"),
            std::string::npos)
      << cores[0];
  EXPECT_NE(cores[1].find(R"("dev":"disk","kind":"disk","n":2,"test":"RAM: 2 treceri","path":"/mnt/x",)"
                          R"("msg":"Disc /mnt"})"),
            std::string::npos)
      << cores[1];
  // The RAM result's record comes right after its results record.
  EXPECT_EQ(fx.records[0].file, DataFile::kResults);
  EXPECT_EQ(fx.records[1].file, DataFile::kCores);
  for (const DataRecord& r : fx.records) EXPECT_TRUE(is_json_object(r.text)) << r.text;
}

// The errors a RAM test's ticks counted are on record as the ticks count
// them: each tick puts on record what it adds, so that a test that never
// ends (a quit at once, a machine that freezes) leaves them all the same. A
// test that ends without its result counts them in the summary's RAM sum and
// the verdict; a result carries them all, and on record goes only what no
// tick put there: the records of a test sum to what it counted, never more.
// The same for the video memory test's ticks; processor ticks count their
// threads' errors as they come; disk ticks count none.
TEST(RunStats, ErrorsCountedByTicksAreOnRecordAsTheyCome) {
  Step ram = gpu_step();
  ram.label = "RAM: 2 treceri";
  ram.group = StepGroup::kRam;
  const std::string tick3 = R"({"ev":"ram_tick","pass":1,"pattern":2,"errors":3})";
  const std::string tick7 = R"({"ev":"ram_tick","pass":1,"pattern":3,"errors":7})";
  const std::string result = R"({"ev":"result","kind":"ram","errors":9,"passes":2})";
  struct Case {
    std::vector<std::string> lines;
    uint64_t ram_errors;
    std::vector<int> records;  // the "n" of each "ram" record, in order
  } cases[] = {
      {{tick3, tick7}, 7, {3, 4}},
      {{tick3, tick7, tick7, R"({"ev":"crash","kind":"exit","target":-1,"msg":"x"})"}, 7, {3, 4}},
      {{tick3, tick7, result}, 9, {3, 4, 2}},
      {{tick3, tick7, R"({"ev":"result","kind":"ram","errors":7,"passes":2})"}, 7, {3, 4}},
      {{result}, 9, {9}},
      {{R"({"ev":"ram_tick","pass":1,"pattern":0,"errors":0})"}, 0, {}},
      {{R"({"ev":"disk_tick","phase":"read","mb":0})"}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.size());
    RunStats st("r1", kStart);
    FoldEffects fx;
    for (const auto& l : c.lines) st.fold(ram, l, kStart + 1, {}, fx);
    st.end_step(ram, StepStatus::kOk, kStart + 2, fx);
    // The next step's end finds nothing left over.
    st.end_step(ram, StepStatus::kOk, kStart + 3, fx);
    EXPECT_EQ(st.failed(), c.ram_errors > 0);
    EXPECT_EQ(json_get_number(summary(st), "ram_errors", -1), static_cast<double>(c.ram_errors));
    std::vector<int> ns;
    for (const auto& r : records_of(fx, DataFile::kCores)) {
      if (r.find(R"("kind":"ram")") == std::string::npos) continue;
      EXPECT_NE(r.find(R"(,"test":"RAM: 2 treceri","path":"","msg":"erori la verificarea memoriei"})"),
                std::string::npos)
          << r;
      ns.push_back(static_cast<int>(json_get_number(r, "n", -1)));
    }
    EXPECT_EQ(ns, c.records);
  }
  // The video memory test's ticks alike (it has no record of its own).
  for (const bool with_result : {false, true}) {
    RunStats st("r1", kStart);
    FoldEffects fx;
    st.fold(gpu_step(), R"({"ev":"tick","kind":"vram","pass":1,"pattern":"ones","errors":5})", kStart + 1, {}, fx);
    if (with_result) st.fold(gpu_step(), R"({"ev":"result","kind":"vram","errors":6})", kStart + 1, {}, fx);
    st.end_step(gpu_step(), StepStatus::kOk, kStart + 2, fx);
    EXPECT_TRUE(st.failed());
    EXPECT_EQ(json_get_number(summary(st), "vram_errors", -1), with_result ? 6 : 5);
  }
  // A stopped run with counted errors fails, as one whose result found them.
  EXPECT_EQ(decide_verdict(false, true, true, false, false).verdict, Verdict::kFail);

  Step cpu = gpu_step();
  cpu.group = StepGroup::kCpu;
  RunStats st("r1", kStart);
  FoldEffects fx;
  st.fold(cpu, R"({"ev":"cpu_tick","kind":"mix","t":1,"badcpu":{"5":2}})", kStart + 1, {}, fx);
  st.end_step(cpu, StepStatus::kOk, kStart + 2, fx);
  EXPECT_TRUE(st.failed());
  EXPECT_EQ(records_of(fx, DataFile::kCores).size(), 1u);
}

// Wrong results on ids that are not the card's SMs ("bad_unknown_sm" of a
// tick or an isolation line) are errors of the card: a record of it without
// an SM, never a new SM.
TEST(RunStats, ResultsOfUnknownSmIdsAreTheCardsWithoutAnSm) {
  for (const char* line : {R"({"ev":"tick","kind":"alu","mismatch":7,"bad":{"1":2},"bad_unknown_sm":5})",
                           R"({"ev":"iso","kind":"alu","sm":0,"mismatch":0,"bad":{"1":2},"bad_unknown_sm":5})"}) {
    SCOPED_TRACE(line);
    RunStats st("r1", kStart);
    FoldEffects fx;
    st.fold(gpu_step(), line, kStart + 1, GpuReadings{70, 1500, 200}, fx);
    EXPECT_TRUE(st.gpu_error_found());
    const std::vector<std::string> cores = records_of(fx, DataFile::kCores);
    ASSERT_EQ(cores.size(), 2u);
    EXPECT_NE(cores[0].find(R"("sm":1,"kind":"mismatch","n":2,)"), std::string::npos) << cores[0];
    EXPECT_NE(cores[1].find(R"(,"run":"r1","kind":"mismatch","n":5,"test":"Nuclee","clk":1500,"temp":70,)"
                            R"("power":200})"),
              std::string::npos)
        << cores[1];
    EXPECT_EQ(cores[1].find("\"sm\""), std::string::npos) << cores[1];
    EXPECT_NE(summary(st).find(R"("bad_sms":{"1":{"mismatch":2,"crash":0,"events":1,)"), std::string::npos)
        << summary(st);
    EXPECT_EQ(incidents(st), "1:2 -1:5 ");
  }
}

// The result of a GPU test that ran over every SM and proves them all (an
// all-SM stress kind, or the isolation test of one) is kept in the results
// file unchanged, once per step however often the worker repeats it, and is
// no system result; other GPU results are not kept.
TEST(RunStats, AllSmResultsAreKeptOncePerStep) {
  struct Case {
    const char* line;
    bool kept;
  } cases[] = {
      {R"({"ev":"result","kind":"alu","mismatch":0,"sms_seen":80})", true},
      {R"({"ev":"result","kind":"isolate_gemm"})", true},
      {R"({"ev":"result","kind":"tex","mismatch":0})", false},  // texture units, not the SMs' results
      {R"({"ev":"result","kind":"isolate_tex"})", false},
      {R"({"ev":"result","kind":"isolate_"})", false},
      {R"({"ev":"result","kind":"fault","sm":3})", false},
  };
  for (const Case& c : cases) {
    RunStats st("r1", kStart);
    FoldEffects fx;
    for (int i = 0; i < 3; ++i) st.fold(gpu_step(), c.line, kStart + 2.5, {}, fx);
    const std::vector<std::string> results = records_of(fx, DataFile::kResults);
    ASSERT_EQ(results.size(), c.kept ? 1u : 0u) << c.line;
    if (c.kept) {
      EXPECT_EQ(results[0], std::string(R"({"t":1002.500000,"run":"r1","step":"Nuclee","r":)") + c.line + "}");
      Step next = gpu_step();
      next.id = "alu_2";
      FoldEffects later;
      st.fold(next, c.line, kStart + 3, {}, later);
      EXPECT_EQ(records_of(later, DataFile::kResults).size(), 1u) << c.line;  // another step: a record of its own
    }
    EXPECT_TRUE(records_of(fx, DataFile::kCores).empty()) << c.line;
    EXPECT_NE(summary(st).find(R"("sys":[],)"), std::string::npos) << summary(st);
  }
}

// CPU incidents: ticks and isolation lines name the thread; no thread, no
// statistics. They never enter the SM error list.
TEST(RunStats, CpuIncidents) {
  RunStats st("r1", kStart);
  FoldEffects fx;
  Step cpu = gpu_step();
  cpu.id = "cpu_iso";
  cpu.label = "Procesor";
  cpu.group = StepGroup::kCpuIso;
  st.fold(cpu, R"({"ev":"cpu_tick","badcpu":{"5":2,"1":1}})", kStart, {}, fx);
  st.fold(cpu, R"({"ev":"cpu_tick","badcpu":{}})", kStart, {}, fx);
  st.fold(cpu, R"({"ev":"cpu_iso","cpu":6,"mismatch":0})", kStart, {}, fx);
  st.fold(cpu, R"({"ev":"cpu_iso","cpu":6,"mismatch":4})", kStart, {}, fx);
  st.fold(cpu, R"({"ev":"crash","msg":"died"})", kStart, {}, fx);  // before any cpu_iso_start
  st.fold(cpu, R"({"ev":"cpu_iso_start","cpu":2})", kStart, {}, fx);
  EXPECT_EQ(st.current_cpu(), 2);
  const std::string s = summary(st);
  EXPECT_NE(s.find(R"("bad_cpus":{"1":{"mismatch":1,"crash":0,"first_step":"Procesor"},)"
                   R"("5":{"mismatch":2,"crash":0,"first_step":"Procesor"},)"
                   R"("6":{"mismatch":4,"crash":0,"first_step":"Procesor"}})"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find(R"("crashes":1,)"), std::string::npos);
  EXPECT_NE(s.find(R"("crash_list":[{"step":"cpu_iso","cpu":-1,"msg":"died"}])"), std::string::npos);
  const std::vector<std::string> cores = records_of(fx, DataFile::kCores);
  ASSERT_EQ(cores.size(), 4u);  // the crash that named no thread is kept without one
  EXPECT_NE(cores[0].find(R"("dev":"cpu","cpu":1,"kind":"mismatch","n":1,"test":"Procesor"})"), std::string::npos);
  EXPECT_NE(cores[3].find(R"("dev":"cpu","kind":"crash","n":0,"test":"Procesor","msg":"died"})"), std::string::npos);
  EXPECT_EQ(incidents(st), "");
  ASSERT_EQ(fx.incidents.size(), 3u);  // the crash named no thread
  EXPECT_TRUE(fx.incidents[0].cpu);
  st.forget_current_units();
  EXPECT_EQ(st.current_cpu(), -1);
}

// A crash that names no unit is still written to cores.jsonl, as a record
// without a unit of the device that its step tests (a GPU record for the
// card, with the readings); a crash that names its SM gives the SM record
// alone.
TEST(RunStats, CrashesWithoutUnitStayOnRecord) {
  struct Case {
    StepGroup group;
    const char* line;
    const char* record;
  } cases[] = {
      {StepGroup::kCores, R"({"ev":"crash","kind":"og_alu","target":-1,"msg":"launch failed"})",
       R"({"t":1002.000000,"src":"run","run":"r1","kind":"crash","n":0,"test":"Pas","clk":1500,"temp":70,"power":210,)"
       R"("msg":"launch failed"})"},
      {StepGroup::kCpu, R"({"ev":"crash","kind":"exit","target":-1,"msg":"ended, code 137"})",
       R"({"t":1002.000000,"src":"run","run":"r1","dev":"cpu","kind":"crash","n":0,"test":"Pas","msg":"ended, code 137"})"},
      {StepGroup::kRam, R"({"ev":"crash","kind":"hang","msg":"no output"})",
       R"({"t":1002.000000,"src":"run","run":"r1","dev":"ram","kind":"crash","n":0,"test":"Pas","msg":"no output"})"},
      {StepGroup::kDisk, R"({"ev":"crash","kind":"exit","msg":"m"})",
       R"({"t":1002.000000,"src":"run","run":"r1","dev":"disk","kind":"crash","n":0,"test":"Pas","msg":"m"})"},
      {StepGroup::kIsolate, R"({"ev":"crash","kind":"og_alu","target":6,"msg":"m"})",
       R"({"t":1002.000000,"src":"run","run":"r1","sm":6,"kind":"crash","n":0,"test":"Pas","clk":1500,"temp":70,"power":210})"},
  };
  for (const Case& c : cases) {
    Step step = gpu_step();
    step.label = "Pas";
    step.group = c.group;
    RunStats st("r1", kStart);
    FoldEffects fx;
    st.fold(step, c.line, kStart + 2, {70, 1500, 210}, fx);
    const std::vector<std::string> cores = records_of(fx, DataFile::kCores);
    ASSERT_EQ(cores.size(), 1u) << c.line;
    EXPECT_EQ(cores[0], c.record);
    EXPECT_TRUE(is_json_object(cores[0])) << cores[0];
  }
}

// The crash list keeps the first 50 crashes; the count keeps them all.
TEST(RunStats, CrashListIsBounded) {
  RunStats st("r1", kStart);
  FoldEffects fx;
  for (int i = 0; i < 60; ++i) st.fold(gpu_step(), R"({"ev":"crash","target":1,"msg":"m"})", kStart, {}, fx);
  const std::string s = summary(st);
  EXPECT_EQ(json_get_number(s, "crashes", -1), 60);
  size_t listed = 0;
  for (size_t at = s.find("{\"step\":\"alu\",\"sm\":1,"); at != std::string::npos;
       at = s.find("{\"step\":\"alu\",\"sm\":1,", at + 1)) {
    ++listed;
  }
  EXPECT_EQ(listed, kSummaryCrashEntries);
  EXPECT_TRUE(st.gpu_error_found());
}

TEST(RunStats, CountMapReader) {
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

// Every value of each fixed set has its own text, and the text reads back.
TEST(RunStats, FixedSetTexts) {
  for (int i = 0; i <= static_cast<int>(StepGroup::kDisk); ++i) {
    const auto g = static_cast<StepGroup>(i);
    EXPECT_EQ(parse_step_group(to_text(g)), g) << i;
  }
  for (int i = 0; i <= static_cast<int>(StepStatus::kSkipped); ++i) {
    const auto s = static_cast<StepStatus>(i);
    EXPECT_EQ(parse_step_status(to_text(s)), s) << i;
  }
  for (int i = 0; i <= static_cast<int>(StopReason::kError); ++i) {
    const auto r = static_cast<StopReason>(i);
    EXPECT_EQ(parse_stop_reason(to_text(r)), r) << i;
  }
  EXPECT_EQ(parse_step_group("Cores"), std::nullopt);
  EXPECT_EQ(parse_verdict("incomplete"), std::nullopt);
  EXPECT_EQ(parse_run_status(""), std::nullopt);
}

}  // namespace orvel::tester
