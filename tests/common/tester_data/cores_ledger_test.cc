#include "common/tester_data/cores_ledger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/json/json_check.h"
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

  // Replaced by a rename: another inode, though as long.
  const std::string fresh = fx.dir.file("fresh");
  write_file(fresh, sm_line(50, "r2", 3, 1) + "\n");
  std::filesystem::rename(fresh, fx.cores);
  EXPECT_EQ(records(), 1);
  // Cut in place, then written longer than it was.
  std::filesystem::resize_file(fx.cores, 0);
  EXPECT_EQ(records(), -1);
  write_file(fx.cores, sm_line(60, "r2", 3, 1) + "\n" + sm_line(61, "r2", 3, 1) + "\n" + sm_line(62, "r2", 3, 1));
  EXPECT_EQ(records(), 2);
  std::filesystem::remove(fx.cores);
  EXPECT_EQ(fx.read()->incidents, "[]");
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
  EXPECT_EQ(count_of(a->incidents, R"("t":5)"), std::size(cases) + 1);
  for (const Case& c : cases) {
    const size_t at = a->units.find(c.unit);
    ASSERT_NE(at, std::string::npos) << c.unit << "\n" << a->units;
    const size_t runs = a->units.find("\"partial_runs\":", at);
    EXPECT_EQ(a->units.substr(runs + 15, std::string(c.partial_runs).size()), c.partial_runs) << c.unit;
  }
}

// Results since each device's reset: the pinned ones are the newest of
// their kind (by disk) from the reset on.
TEST(CoresLedger, PinnedResultsFollowTheResets) {
  LedgerFixture fx(CoresLedgerLimits{10, 1, 10});
  std::string text;
  for (const auto& r : {result_line(10, "ram"), result_line(11, "disk", "/a"), result_line(12, "disk", "/b"),
                        result_line(13, "disk", "/a"), result_line(14, "stress_fma"), result_line(15, "cpu_mix"),
                        result_line(16, "cpu_single")})
    text += r + "\n";
  write_file(fx.results, text);
  auto pinned = [&] {
    std::string out;
    for (const char* t : {"10.0", "11.0", "12.0", "13.0", "14.0", "15.0", "16.0"})
      if (fx.read()->results.find(std::string("\"t\":") + t) != std::string::npos) out += std::string(t, 2) + " ";
    return out;
  };
  EXPECT_EQ(pinned(), "10 12 13 14 16 ");
  fx.resets.disk = 12.5;
  fx.resets.ram = 11;
  EXPECT_EQ(pinned(), "13 14 16 ");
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
