// Worker lines folded by the Runner: their records reach the shared data
// files, in order, written outside the state lock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/base/text.h"
#include "common/json/flat_json.h"
#include "common/json/json_check.h"
#include "tester/runner/runner.h"
#include "tests/support/runner_support.h"
#include "tests/support/test_support.h"
#include "tests/tester/runner/runner_test_peer.h"

namespace orvel::tester {

namespace {

Step ram_step() {
  Step s;
  s.id = "ram2";
  s.label = "RAM: 2 treceri";
  s.group = StepGroup::kRam;
  return s;
}

// A latch that holds every thread calling wait() until open() (or until a
// watchdog opens it, so that a failing test ends instead of hanging).
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool armed = false;
  bool is_open = false;
  int waiting = 0;
  void wait() {
    std::unique_lock<std::mutex> lk(m);
    if (!armed) return;
    ++waiting;
    cv.notify_all();
    cv.wait(lk, [this] { return is_open; });
  }
  void open() {
    std::lock_guard<std::mutex> lk(m);
    is_open = true;
    cv.notify_all();
  }
  bool wait_for_waiter() {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::seconds(30), [this] { return waiting > 0; });
  }
};

}  // namespace

// The records of folded lines reach results.jsonl and cores.jsonl in the
// order of the lines; the run's id is in each.
TEST(RunnerFold, RecordsReachTheDataFilesInOrder) {
  TempDir dir;
  Runner r(dir.file("none"), dir.file("data"), quick_options());
  ASSERT_EQ(RunnerTestPeer::begin_run(r, {}), "");
  r.join();
  const std::string id = RunnerTestPeer::run_id(r);
  RunnerTestPeer::fold(r, ram_step(), R"({"ev":"result","kind":"ram","errors":5,"passes":2})");
  RunnerTestPeer::fold(r, ram_step(), R"({"ev":"tick","bad":{"3":2,"1":1}})");
  RunnerTestPeer::fold(r, ram_step(), R"({"ev":"result","kind":"cpu_mix","mismatch":0})");
  const std::vector<std::string> results = split_lines(read_test_file(dir.file("data/results.jsonl")));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(json_get_string(results[0], "run"), id);
  EXPECT_NE(results[1].find(R"("r":{"ev":"result","kind":"cpu_mix")"), std::string::npos) << results[1];
  const std::vector<std::string> cores = split_lines(read_test_file(dir.file("data/cores.jsonl")));
  ASSERT_EQ(cores.size(), 3u);
  EXPECT_NE(cores[0].find(R"("dev":"ram","kind":"ram","n":5,)"), std::string::npos) << cores[0];
  EXPECT_NE(cores[1].find(R"("sm":1,"kind":"mismatch","n":1,)"), std::string::npos) << cores[1];
  EXPECT_NE(cores[2].find(R"("sm":3,"kind":"mismatch","n":2,)"), std::string::npos) << cores[2];
  for (const auto& l : results) EXPECT_TRUE(is_json_object(l)) << l;
  for (const auto& l : cores) EXPECT_TRUE(is_json_object(l)) << l;
}

// A worker repeating an incident line past the per-run limit: cores.jsonl
// stops growing at the limit (and the unit's two records past it, the second
// marked) and the run says so in one event. Another SM that errs after that
// is still written, so that the core map knows it.
TEST(RunnerFold, RepeatedIncidentsStopAtTheRunLimit) {
  TempDir dir;
  Runner r(dir.file("none"), dir.file("data"), quick_options());
  ASSERT_EQ(RunnerTestPeer::begin_run(r, {}), "");
  r.join();
  for (int i = 0; i < kMaxSmRecordsPerRun + 5; ++i)
    RunnerTestPeer::fold(r, ram_step(), R"({"ev":"tick","bad":{"3":1}})");
  RunnerTestPeer::fold(r, ram_step(), R"({"ev":"tick","bad":{"9":2}})");
  const std::vector<std::string> cores = split_lines(read_test_file(dir.file("data/cores.jsonl")));
  ASSERT_EQ(cores.size(), static_cast<size_t>(kMaxSmRecordsPerRun) + 3);
  EXPECT_EQ(cores[kMaxSmRecordsPerRun].find(R"("capped":true)"), std::string::npos);
  EXPECT_NE(cores[kMaxSmRecordsPerRun + 1].find(R"("sm":3,)"), std::string::npos);
  EXPECT_NE(cores[kMaxSmRecordsPerRun + 1].find(R"("capped":true)"), std::string::npos);
  EXPECT_NE(cores.back().find(R"("sm":9,"kind":"mismatch","n":2,)"), std::string::npos) << cores.back();
  EXPECT_EQ(cores.back().find(R"("capped":true)"), std::string::npos) << cores.back();
  size_t notices = 0;
  for (const auto& e : RunnerTestPeer::events(r))
    if (e.find("incident records dropped") != std::string::npos) ++notices;
  EXPECT_EQ(notices, 1u);
}

// A FIFO named like the incident file takes nothing: the record is lost
// with an error event, as on a full disk, and the other file is written.
TEST(RunnerFold, AFifoForTheIncidentFileIsARecordFailure) {
  TempDir dir;
  Runner r(dir.file("none"), dir.file("data"), quick_options());
  ASSERT_EQ(RunnerTestPeer::begin_run(r, {}), "");
  r.join();
  const std::string cores = dir.file("data/cores.jsonl");
  FifoTrap fifo({cores});
  RunnerTestPeer::fold(r, ram_step(), R"({"ev":"result","kind":"ram","errors":5,"passes":2})");
  std::vector<std::string> errors;
  for (const auto& e : RunnerTestPeer::events(r))
    if (json_get_string(e, "ev") == "error") errors.push_back(json_get_string(e, "msg"));
  EXPECT_EQ(errors, std::vector<std::string>{"cannot write " + cores});
  EXPECT_EQ(split_lines(read_test_file(dir.file("data/results.jsonl"))).size(), 1u);
}

// A write that hangs (a slow or stuck disk) holds neither the state nor the
// start of another answer: while the run thread is held inside a write, the
// state body, the summary, the live body and a refused start all answer.
TEST(RunnerFold, ReadersAnswerWhileAWriteIsHeld) {
  TempDir dir;
  Latch latch;
  std::atomic<bool> watchdog_opened{false};
  // From the step on, writes wait at the latch: the first is the step_end
  // event's line in the run file.
  RunnerOptions options = quick_options([&](int, const Step&, const GpuDesc&) {
    std::lock_guard<std::mutex> lk(latch.m);
    latch.armed = true;
    return StepStatus::kOk;
  });
  options.before_write = [&] { latch.wait(); };
  Runner r(dir.file("none"), dir.file("data"), options);
  ASSERT_EQ(r.start("lista", 0, 87, "r_quick"), "");
  ASSERT_TRUE(latch.wait_for_waiter());

  std::mutex done_lock;
  std::condition_variable done_cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lk(done_lock);
    if (!done_cv.wait_for(lk, std::chrono::seconds(20), [&] { return done; })) {
      watchdog_opened.store(true);
      latch.open();
    }
  });
  const std::string state = r.state_json(0);
  const std::string live = r.live_json();
  const std::string refusal = r.start("lista", 0, 87, "r_quick");
  {
    std::lock_guard<std::mutex> lk(done_lock);
    done = true;
  }
  done_cv.notify_all();
  watchdog.join();
  EXPECT_FALSE(watchdog_opened.load()) << "a reader waited for the held write";
  EXPECT_EQ(json_get_string(state, "status"), "running");
  EXPECT_TRUE(is_json_object(state)) << state;
  EXPECT_EQ(live, "[]");
  EXPECT_EQ(refusal, "a test is already running");

  latch.open();
  r.join();
  // Nothing was lost or reordered by the wait: the file holds what memory does.
  std::string kept;
  for (const auto& e : RunnerTestPeer::events(r)) kept += e + "\n";
  EXPECT_EQ(read_test_file(dir.file("data/runs/" + RunnerTestPeer::run_id(r) + ".jsonl")), kept);
  EXPECT_EQ(json_get_string(r.last_summary(), "verdict"), "pass");
}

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
  for (int i = 0; i < 64; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 64; ++i) deep += "}";
  EXPECT_TRUE(is_json_object(deep));
  EXPECT_FALSE(is_json_object("{\"a\":" + deep + "}"));
}

}  // namespace orvel::tester
