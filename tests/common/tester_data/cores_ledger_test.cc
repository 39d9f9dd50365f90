#include "common/tester_data/cores_ledger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/json/json_check.h"
#include "common/json/json_shorten.h"
#include "tests/support/test_support.h"

namespace orvel {
namespace {

std::string sm_line(double t, const std::string& run, int sm, int n, bool capped = false) {
  char text[200];
  std::snprintf(text, sizeof text, R"({"t":%f,"src":"run","run":"%s","sm":%d,"kind":"mismatch","n":%d,"test":"T"%s})",
                t, run.c_str(), sm, n, capped ? R"(,"capped":true)" : "");
  return text;
}

std::string result_line(double t, const std::string& kind, const std::string& path = "") {
  char text[200];
  std::snprintf(text, sizeof text, R"({"t":%f,"run":"r","step":"S","r":{"ev":"result","kind":"%s","path":"%s"}})", t,
                kind.c_str(), path.c_str());
  return text;
}

// The record of a RAM or disk test that ended without its result.
std::string end_line(double t, const std::string& dev, const std::string& path, const std::string& msg = "") {
  char text[300];
  std::snprintf(text, sizeof text,
                R"({"t":%f,"run":"r","step":"S","end":{"dev":"%s","path":"%s","status":"%s","msg":"%s"}})", t,
                dev.c_str(), path.c_str(), msg.empty() ? "stopped" : "error", msg.c_str());
  return text;
}

void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// The object of the unit whose keys begin with `head` (its "dev" and unit
// key), "" when the answer lists none.
std::string unit_of(const std::string& units, const std::string& head) {
  const size_t at = units.find("{" + head);
  if (at == std::string::npos) return "";
  return units.substr(at, units.find("]}", at) + 2 - at);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct LedgerFixture {
  explicit LedgerFixture(CoresLedgerLimits limits = {}) : ledger(dir.path(), limits) {}
  TempDir dir;
  std::string cores = dir.file("cores.jsonl");
  std::string results = dir.file("results.jsonl");
  CoresLedger ledger;
  CoreResets resets;
  std::shared_ptr<const CoresLedgerArrays> read() { return ledger.read(resets); }
};

// One faulty SM's thousands of records, after one record of another SM, and
// hundreds of processor results after a RAM result: the earlier unit and the
// earlier result stay in the answer with their own dates and totals.
TEST(CoresLedger, EarlyUnitsAndResultsStayInView) {
  LedgerFixture fx;
  std::string text = sm_line(1000.5, "r0", 9, 2) + "\n";
  for (int i = 0; i < 6000; ++i) text += sm_line(2000 + i, i < 3000 ? "r1" : "r2", 3, 1, i == 3001) + "\n";
  write_file(fx.cores, text);
  std::string res = result_line(1000, "ram") + "\n";
  for (int i = 0; i < 400; ++i) res += result_line(2000 + i, "cpu_single") + "\n";
  write_file(fx.results, res);

  auto a = fx.read();
  EXPECT_EQ(unit_of(a->units, R"("dev":"gpu","sm":9,)"),
            R"({"dev":"gpu","sm":9,"first":1000.500000,"last":1000.500000,"records":1,"n":2,"mismatch":2,)"
            R"("crash":0,"runs":1,"partial_runs":[]})");
  EXPECT_EQ(unit_of(a->units, R"("dev":"gpu","sm":3,)"),
            R"({"dev":"gpu","sm":3,"first":2000.000000,"last":7999.000000,"records":6000,"n":6000,)"
            R"("mismatch":6000,"crash":0,"runs":2,"partial_runs":["r2"]})");
  EXPECT_LT(a->units.find(R"("sm":9)"), a->units.find(R"("sm":3)"));  // by first date
  // The newest 5000 lines, after the first record of each unit.
  EXPECT_EQ(a->incidents.rfind("[" + sm_line(1000.5, "r0", 9, 2) + "," + sm_line(2000, "r1", 3, 1) + "," +
                                   sm_line(3000, "r1", 3, 1) + ",",
                               0),
            0u);
  EXPECT_EQ(count_of(a->incidents, R"("src")"), 5002u);
  EXPECT_EQ(a->results.rfind("[" + result_line(1000, "ram") + "," + result_line(2100, "cpu_single") + ",", 0), 0u);
  EXPECT_EQ(count_of(a->results, R"("ev")"), 301u);
  for (const std::string* t : {&a->units, &a->incidents, &a->results})
    EXPECT_TRUE(is_json_object("{\"a\":" + *t + "}")) << t->substr(0, 200);
  // Nothing new: the same answer, not built again.
  EXPECT_EQ(fx.read(), a);
}

// A disk's or the RAM's newest record stays in view as its first does (the
// pages tell from it how its last test ended); an SM's later ones do not.
TEST(CoresLedger, NewestRamAndDiskRecordsStayInView) {
  LedgerFixture fx;
  const auto crash = [](double t, const char* dev) {
    return R"({"t":)" + std::to_string(t) + R"(,"run":"r1","dev":")" + dev + R"(","kind":"crash","n":0,"test":"T"})";
  };
  std::string text = crash(10, "disk") + "\n" + crash(11, "ram") + "\n" + sm_line(12, "r1", 9, 1) + "\n" +
                     sm_line(13, "r1", 9, 1) + "\n" + crash(14, "disk") + "\n" + crash(15, "ram") + "\n";
  for (int i = 0; i < 5000; ++i) text += sm_line(100 + i, "r2", 3, 1) + "\n";
  write_file(fx.cores, text);
  const std::string inc = fx.read()->incidents;
  for (const std::string& line :
       {crash(10, "disk"), crash(11, "ram"), sm_line(12, "r1", 9, 1), crash(14, "disk"), crash(15, "ram")})
    EXPECT_NE(inc.find(line), std::string::npos) << line;
  EXPECT_EQ(inc.find(sm_line(13, "r1", 9, 1)), std::string::npos);
  EXPECT_EQ(count_of(inc, R"("t":)"), 5005u);
}

// A reset clears a unit's records, it does not forget them: what each unit
// had before its class's reset, however far back, is in "cleared" (bounded
// per class as the units are), beside what it has since.
TEST(CoresLedger, WhatAResetClearedStaysInTheAnswer) {
  LedgerFixture fx(CoresLedgerLimits{5000, 300, 3});
  std::string text;
  for (int i = 0; i < 7548; ++i) text += sm_line(1000 + i * 0.01, "r1", 5, 1) + "\n";
  text += sm_line(1100, "r1", 3, 2) + "\n" + sm_line(1101.5, "r1", 3, 2) + "\n";
  text += R"({"t":1102,"src":"run","run":"r1","dev":"cpu","cpu":2,"kind":"mismatch","n":4,"test":"CPU"})"
          "\n";
  text += R"({"t":1103,"src":"run","run":"r1","dev":"disk","kind":"crash","n":0,"test":"Disc: /"})"
          "\n";
  // Past the bound of three units for the card: not listed.
  text += sm_line(1104, "r1", 8, 1) + "\n" + sm_line(1105, "r1", 6, 1) + "\n";
  for (int i = 0; i < 6000; ++i) text += sm_line(2000 + i, "r2", 3, 1) + "\n";
  write_file(fx.cores, text);
  fx.resets = CoreResets{1500, 1102, 0, 1200};

  auto a = fx.read();
  EXPECT_EQ(a->cleared, R"([{"dev":"gpu","sm":5,"records":7548,"n":7548,"last":1075.470000},)"
                        R"({"dev":"gpu","sm":3,"records":2,"n":4,"last":1101.500000},)"
                        R"({"dev":"disk","test":"Disc: /","records":1,"n":0,"last":1103.000000},)"
                        R"({"dev":"gpu","sm":8,"records":1,"n":1,"last":1104.000000}])");
  // SM 3 has records since the reset too; the processor's reset is its
  // record's own time, which counts as after it.
  EXPECT_NE(unit_of(a->units, R"("dev":"gpu","sm":3,)").find(R"("records":6000,)"), std::string::npos);
  EXPECT_NE(unit_of(a->units, R"("dev":"cpu","cpu":2,)"), "");
  EXPECT_EQ(unit_of(a->units, R"("dev":"gpu","sm":5,)"), "");
  // The reset moved back: nothing cleared, every record counts again.
  fx.resets = CoreResets{};
  a = fx.read();
  EXPECT_EQ(a->cleared, "[]");
  EXPECT_NE(unit_of(a->units, R"("dev":"gpu","sm":5,)").find(R"("records":7548,)"), std::string::npos);
}

// A record held for long (a unit's first, a RAM or disk unit's newest, a
// pinned result or end record) is held in a few KiB, whatever its line's
// length, with the members the pages read; while it is among the newest
// lines it is there whole.
TEST(CoresLedger, PinnedRecordsAreHeldShort) {
  LedgerFixture fx(CoresLedgerLimits{10, 1, 4096});
  const std::string msg(1 << 19, 'x');
  const std::string crash = R"({"t":5.000000,"src":"run","run":"r0","sm":9,"kind":"crash","n":0,"test":"T","clk":1,)"
                            R"("temp":2,"power":3,"msg":")" +
                            msg + R"(","capped":true})";
  const std::string ram = R"({"t":6.000000,"src":"run","run":"r0","dev":"ram","kind":"ram","n":7,"test":"RAM",)"
                          R"("path":"","msg":")" +
                          msg + R"("})";
  write_file(fx.cores, crash + "\n" + ram + "\n");
  EXPECT_EQ(fx.read()->incidents, "[" + crash + "," + ram + "]");
  std::string text;
  for (int i = 0; i < 20; ++i) text += sm_line(10 + i, "r1", 3, 1) + "\n";
  append(fx.cores, text);
  const std::string end = R"({"t":7.000000,"run":"r0","step":"Disc: /mnt","end":{"dev":"disk","path":"/mnt",)"
                          R"("status":"error","msg":")" +
                          msg + R"("}})";
  write_file(fx.results, end + "\n" + result_line(8, "cpu_mix") + "\n");

  auto a = fx.read();
  const std::string cut = std::string(kShortenedTextBytes, 'x') + "\xE2\x80\xA6";
  EXPECT_EQ(
      a->incidents.rfind(R"([{"t":5.000000,"src":"run","run":"r0","sm":9,"kind":"crash","n":0,"test":"T",)"
                         R"("msg":")" +
                             cut +
                             R"(","capped":true,"clk":1,"temp":2,"power":3},)"
                             R"({"t":6.000000,"src":"run","run":"r0","dev":"ram","kind":"ram","n":7,"test":"RAM",)"
                             R"("path":"","msg":")" +
                             cut + R"("},)" + sm_line(10, "r1", 3, 1) + "," + sm_line(20, "r1", 3, 1) + ",",
                         0),
      0u)
      << a->incidents.substr(0, 1000);
  EXPECT_EQ(a->results, R"([{"t":7.000000,"run":"r0","step":"Disc: /mnt","end":{"dev":"disk","path":"/mnt",)"
                        R"("status":"error","msg":")" +
                            cut + R"("}},)" + result_line(8, "cpu_mix") + "]");
  EXPECT_LT(a->incidents.size() + a->results.size(), 20000u);
}

// Only what was appended is read; a line without its LF waits for it; a file
// replaced or cut starts over; a reset drops earlier records from the
// summary, and moving it back brings them back.
TEST(CoresLedger, ReadsAppendsAndStartsOver) {
  LedgerFixture fx;
  auto records = [&] {
    const std::string u = unit_of(fx.read()->units, R"("dev":"gpu","sm":3,)");
    const size_t at = u.find("\"records\":");
    return at == std::string::npos ? -1 : std::atoi(u.c_str() + at + 10);
  };
  EXPECT_EQ(records(), -1);  // no file yet
  write_file(fx.cores, sm_line(10, "r1", 3, 1) + "\n" + sm_line(20, "r1", 3, 1) + "\n");
  EXPECT_EQ(records(), 2);
  const std::string third = sm_line(30, "r1", 3, 1);
  append(fx.cores, third.substr(0, 20));
  EXPECT_EQ(records(), 2);
  EXPECT_EQ(fx.read()->incidents.find(third.substr(0, 20)), std::string::npos);
  append(fx.cores, third.substr(20) + "\n" + "not json\n" + sm_line(40, "r1", 3, 1) + "\n");
  EXPECT_EQ(records(), 4);

  fx.resets.gpu = 30;
  EXPECT_EQ(records(), 2);
  EXPECT_NE(fx.read()->units.find(R"("first":30.000000,"last":40.000000)"), std::string::npos);
  EXPECT_NE(fx.read()->incidents.find(R"("t":10.0)"), std::string::npos);  // the newest lines stay
  fx.resets.gpu = 0;
  EXPECT_EQ(records(), 4);

  // Cut in place, then written longer than it was.
  std::filesystem::resize_file(fx.cores, 0);
  EXPECT_EQ(records(), -1);
  write_file(fx.cores, sm_line(60, "r2", 3, 1) + "\n" + sm_line(61, "r2", 3, 1) + "\n" + sm_line(62, "r2", 3, 1));
  EXPECT_EQ(records(), 2);
  std::filesystem::remove(fx.cores);
  EXPECT_EQ(fx.read()->incidents, "[]");
}

// A file rewritten between two answers is read from its start, whichever
// way it was rewritten: the answer is a new ledger's. Each case is told by one rule alone: another inode;
// a file shorter than what was read (here while a long line was being
// skipped, so that no line end is looked for); the byte before the offset
// that is no longer a line's end (a last line longer than what is kept of
// it); the first and the last line read that begin otherwise (`cp` of
// another file over it, as long or longer, with a line end at the offset).
TEST(CoresLedger, EveryRewriteIsReadFromTheStart) {
  const std::string pad(5000, 'x');  // a "test" label past the bytes kept of a line
  const auto padded = [&](int sm, const std::string& more = "") {
    return R"({"t":2,"src":"run","run":"r","kind":"mismatch","n":1,"test":")" + pad + more + R"(","sm":)" +
           std::to_string(sm) + "}";
  };
  const std::string skipped(1536 * 1024, 'y');  // a line too long to be a record
  struct Case {
    const char* what;
    std::string before;
    std::string after;
    bool rename;  // written beside and renamed over it, else rewritten in place
  } cases[] = {
      {"another inode", sm_line(1, "r", 9, 1) + "\n" + sm_line(2, "r", 7, 1) + "\n" + sm_line(3, "r", 9, 1) + "\n",
       sm_line(1, "r", 9, 1) + "\n" + sm_line(2, "r", 5, 1) + "\n" + sm_line(3, "r", 9, 1) + "\n" +
           sm_line(4, "r", 9, 1) + "\n",
       true},
      {"shorter", sm_line(1, "r", 9, 1) + "\n" + sm_line(2, "r", 7, 1) + "\n" + skipped,
       sm_line(1, "r", 9, 1) + "\n" + sm_line(2, "r", 7, 1) + "\n" + skipped.substr(0, 5000) + "\n" +
           sm_line(3, "r", 5, 1) + "\n",
       false},
      {"no line end at the offset", sm_line(1, "r", 9, 1) + "\n" + padded(7) + "\n",
       sm_line(1, "r", 9, 1) + "\n" + padded(5, "xx") + "\n", false},
      {"other lines",
       [&] {
         std::string t;
         for (int i = 0; i < 10; ++i) t += sm_line(10 + i, "r", 7, 1) + "\n";
         return t;
       }(),
       [&] {
         std::string t;
         for (int i = 0; i < 11; ++i) t += sm_line(10 + i, "r", 5, 1) + "\n";
         return t;
       }(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LedgerFixture fx;
    write_file(fx.cores, c.before);
    ASSERT_NE(unit_of(fx.read()->units, R"("dev":"gpu","sm":7,)"), "");
    const std::string target = c.rename ? fx.dir.file("fresh") : fx.cores;
    write_file(target, c.after);
    if (c.rename) std::filesystem::rename(target, fx.cores);
    LedgerFixture fresh;
    write_file(fresh.cores, c.after);
    const auto want = fresh.read();
    ASSERT_NE(unit_of(want->units, R"("dev":"gpu","sm":5,)"), "");
    const auto got = fx.read();
    EXPECT_EQ(got->units, want->units);
    EXPECT_EQ(got->incidents, want->incidents);
  }
}

// A line too long to be a record is skipped, its beginning and the rest of
// it as it comes, without starting over: the answer stays the one built
// until the line ends, and the records after it count once.
TEST(CoresLedger, ALongLineIsSkippedWithoutStartingOver) {
  LedgerFixture fx;
  write_file(fx.cores, sm_line(1, "r", 9, 1) + "\n" + std::string(1536 * 1024, 'y'));
  auto a = fx.read();
  EXPECT_NE(unit_of(a->units, R"("dev":"gpu","sm":9,)"), "");
  EXPECT_EQ(fx.read(), a);
  append(fx.cores, std::string(1024, 'y'));
  EXPECT_EQ(fx.read(), a);
  append(fx.cores, "y\n" + sm_line(2, "r", 9, 1) + "\n");
  a = fx.read();
  EXPECT_NE(unit_of(a->units, R"("dev":"gpu","sm":9,)").find(R"("records":2,)"), std::string::npos) << a->units;
  EXPECT_EQ(count_of(a->incidents, R"("src")"), 2u);
  EXPECT_EQ(fx.read(), a);
}

// The unit each kind of record belongs to, and what tells that a run kept
// only part of a unit's records.
TEST(CoresLedger, UnitsAndPartialRuns) {
  struct Case {
    const char* record;
    const char* unit;  // the unit object's beginning
    const char* partial_runs;
  } cases[] = {
      {R"({"t":5,"run":"a","sm":0,"kind":"crash","n":0})", R"({"dev":"gpu","sm":0,"first":5.000000,)", "[]"},
      {R"({"t":5,"run":"a","dev":"","loc":"GPC 1","kind":"crash","n":0})", R"({"dev":"gpu","loc":"GPC 1",)", "[]"},
      {R"({"t":5,"run":"a","kind":"crash","n":0,"test":"Nuclee","capped":true})", R"({"dev":"gpu","test":"Nuclee",)",
       R"(["a"])"},
      {R"({"t":5,"run":"a","dev":"cpu","cpu":7,"kind":"mismatch","n":4,"capped":true})", R"({"dev":"cpu","cpu":7,)",
       R"(["a"])"},
      {R"({"t":5,"run":"a","dev":"cpu","kind":"crash","n":0,"test":"CPU"})", R"({"dev":"cpu","test":"CPU",)", "[]"},
      // A RAM or disk result holds its whole count, capped or not.
      {R"({"t":5,"run":"a","dev":"ram","kind":"ram","n":7,"test":"RAM","path":"","capped":true})",
       R"({"dev":"ram","test":"RAM",)", "[]"},
      {R"({"t":5,"run":"a","dev":"disk","kind":"disk","n":1,"test":"D","path":"/mnt","capped":true})",
       R"({"dev":"disk","path":"/mnt",)", "[]"},
      {R"({"t":5,"run":"a","dev":"disk","kind":"crash","n":0,"test":"Disc A","capped":true})",
       R"({"dev":"disk","test":"Disc A",)", R"(["a"])"},
      {R"({"t":5,"run":"a","dev":"disk","kind":"crash","n":0,"test":"Disc B","capped":true})",
       R"({"dev":"disk","test":"Disc B",)", R"(["a"])"},
      // Lines as a script's JSON writer spaces them read the same.
      {R"({"t": 5, "src": "run", "run": "b", "dev": "cpu", "cpu": 3, "kind": "mismatch", "n": 2, "capped": true})",
       R"({"dev":"cpu","cpu":3,"first":5.000000,"last":5.000000,"records":1,"n":2,"mismatch":2,)", R"(["b"])"},
      {R"({ "t" : 5 , "run" : "b" , "sm" : 4 , "kind" : "crash" , "n" : 0 })",
       R"({"dev":"gpu","sm":4,"first":5.000000,"last":5.000000,"records":1,"n":0,"mismatch":0,"crash":1,)", "[]"},
      {R"({"t":5,"run":"a","dev":"disk","kind":"crash","n":0,"test":"Disc: /mnt/\u0219"})",
       R"({"dev":"disk","test":"Disc: /mnt/ș",)", "[]"},
      // A member's name inside a text is none of the record's.
      {R"({"t":5,"run":"a","dev":"cpu","kind":"crash","n":0,"test":"\"cpu\": 9","capped": false})",
       R"({"dev":"cpu","test":"\"cpu\": 9",)", "[]"},
  };
  LedgerFixture fx;
  std::string text;
  for (const Case& c : cases) text += std::string(c.record) + "\n";
  // A device this ledger does not know is no unit; its line is still shown.
  text += R"({"t":5,"run":"a","dev":"vram","kind":"crash"})"
          "\n";
  write_file(fx.cores, text);
  auto a = fx.read();
  EXPECT_EQ(count_of(a->units, R"("dev")"), std::size(cases));
  EXPECT_EQ(count_of(a->incidents, R"("t")"), std::size(cases) + 1);
  for (const Case& c : cases) {
    const size_t at = a->units.find(c.unit);
    ASSERT_NE(at, std::string::npos) << c.unit << "\n" << a->units;
    const size_t runs = a->units.find("\"partial_runs\":", at);
    EXPECT_EQ(a->units.substr(runs + 15, std::string(c.partial_runs).size()), c.partial_runs) << c.unit;
  }
}

// Results since each device's reset: the pinned ones are the newest of
// their kind (by disk) from the reset on, and the newest end record of the
// RAM and of each disk (a test that ended without its result).
TEST(CoresLedger, PinnedResultsFollowTheResets) {
  LedgerFixture fx(CoresLedgerLimits{10, 1, 10});
  std::string text;
  for (const auto& r :
       {result_line(10, "ram"), result_line(11, "disk", "/a"), result_line(12, "disk", "/b"),
        result_line(13, "disk", "/a"), result_line(14, "stress_fma"), result_line(15, "cpu_mix"),
        result_line(16, "cpu_single"), end_line(17, "ram", ""), end_line(18, "disk", "/a"),
        end_line(19, "disk", "/b", "cannot open the disk's test file"), end_line(20, "disk", "/a"),
        end_line(21, "ram", ""), end_line(22, "cpu", ""), std::string(R"({"t":23,"run":"r","end":"x"})"),
        std::string(R"({"t":24,"run":"r","step":"S","end":{"path":"/a"}})"), result_line(25, "cpu_mix")})
    text += r + "\n";
  write_file(fx.results, text);
  auto pinned = [&] {
    const std::string results = fx.read()->results;
    EXPECT_TRUE(is_json_object("{\"r\":" + results + "}")) << results;
    std::string out;
    for (int t = 10; t <= 25; ++t) {
      const size_t at = results.find("\"t\":" + std::to_string(t));
      if (at != std::string::npos) out += (out.empty() ? "" : " ") + std::to_string(t);
    }
    return out;
  };
  EXPECT_EQ(pinned(), "10 12 13 14 19 20 21 25");
  fx.resets.disk = 19.5;
  fx.resets.ram = 11;
  EXPECT_EQ(pinned(), "14 20 21 25");
}

// Many request threads while the tester appends: every answer is whole, and
// the last one counts every record.
TEST(CoresLedgerThreads, ConcurrentReadersWhileAppending) {
  LedgerFixture fx;
  write_file(fx.cores, "");
  std::vector<std::thread> readers;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!done) {
        auto a = fx.read();
        if (!is_json_object("{\"u\":" + a->units + ",\"i\":" + a->incidents + "}")) ++bad;
      }
    });
  for (int i = 0; i < 500; ++i) append(fx.cores, sm_line(i, "r", i % 7, 1) + "\n");
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_NE(unit_of(fx.read()->units, R"("dev":"gpu","sm":0,)").find(R"("records":72,)"), std::string::npos);
}

}  // namespace
}  // namespace orvel
