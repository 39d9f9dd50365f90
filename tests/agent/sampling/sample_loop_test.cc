/*
 * Runs sample_loop against a fake pass and a stepping clock, so time moves only when a pass
 * simulates work or the loop waits. The tests check when passes start, that the guard runs before
 * a pass is published, the 3600-sample history cap, the detailed-pass window, and how a stop ends
 * the loop. LoopRig wires one state, stop signal, clock and pass together, and run blocks until
 * the pass or the clock requests a stop. The last test uses a real thread and the system clock to
 * show that a stop wakes a long wait.
 */
#include "agent/sampling/sample_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/stepping_clock.h"

namespace orvel::agent {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Time moves only when a pass "works" or the loop waits.
class FakeClock final : public SteppingClock {
 public:
  // Starting at 1000 s keeps the never-set full-request mark (0) far outside the detail window, so
  // passes are light unless a test sets the clock or the mark.
  FakeClock() { t = TimePoint(seconds(1000)); }
};

// Records each pass's start time and detail flag, then moves the shared clock forward by pass_time
// to stand for the work. Reports and samples are numbered by pass count, so what was published can
// be traced back to a pass.
class FakePass final : public LoopSampler {
 public:
  FakePass(PublishedState& state, StopSignal& stop, FakeClock& clock) : state_(state), stop_(stop), clock_(clock) {}
  milliseconds pass_time{0};
  int stop_after = 0;  // passes; 0 = never
  std::vector<AgentClock::TimePoint> starts;
  std::vector<bool> detailed;
  // The history size seen by the guard shows whether the current pass had already been published
  // when the guard ran.
  std::vector<size_t> history_at_guard;

  void build_report(bool d) override {
    // The start is taken before the clock advances, so pass_time affects only later starts.
    starts.push_back(clock_.t);
    detailed.push_back(d);
    clock_.t += pass_time;
    // The k-th pass (1-based) reports {"n":k} and a sample with t = k.
    report_ = "{\"n\":" + std::to_string(starts.size()) + "}";
    sample_.t = static_cast<double>(starts.size());
  }
  void evaluate_guard() override {
    history_at_guard.push_back(state_.history_size());
    // The stop is requested inside the stop_after-th pass, so that pass still publishes and no
    // further pass starts.
    if (stop_after && static_cast<int>(starts.size()) == stop_after) stop_.request_stop();
  }
  const std::string& report_json() const override { return report_; }
  const HistorySample& sample() const override { return sample_; }

 private:
  PublishedState& state_;
  StopSignal& stop_;
  FakeClock& clock_;
  std::string report_;
  HistorySample sample_;
};

struct LoopRig {
  PublishedState state;
  StopSignal stop;
  int32_t interval_ms = 1000;
  FakeClock clock;
  // pass is declared after state, stop and clock, so the references it binds to already exist when
  // it is built.
  FakePass pass{state, stop, clock};
  // The clock gets the same stop signal the loop watches.
  LoopRig() { clock.stop = &stop; }
  void run() { sample_loop(state, stop, interval_ms, pass, clock); }
  // Offsets are taken from the first start, for example starts at 1000 s and 1001.5 s give {0,
  // 1500}.
  std::vector<long long> start_offsets_ms() const {
    std::vector<long long> out;
    for (auto s : pass.starts)
      out.push_back(std::chrono::duration_cast<milliseconds>(s - pass.starts.front()).count());
    return out;
  }
};

// Each deadline is measured from the previous pass's start, not its end: a 300 ms pass with a 1000
// ms interval gives starts at 0 and 1000, not 1300. A 1500 ms pass starts the next one at once, at
// 1500, and 100 ms is raised to 250 ms.
TEST(SampleLoop, FixedRateFromThePassStart) {
  struct Case {
    int interval_ms;
    int pass_ms;
    std::vector<long long> starts_ms;
  } cases[] = {
      {1000, 300, {0, 1000, 2000, 3000}},
      {1000, 1500, {0, 1500, 3000, 4500}},  // late passes follow at once, none made up
      {1000, 0, {0, 1000, 2000, 3000}},
      {100, 0, {0, 250, 500, 750}},  // never faster than 250 ms, whatever set it
  };
  for (const Case& tc : cases) {
    LoopRig rig;
    rig.interval_ms = tc.interval_ms;
    rig.pass.pass_time = milliseconds(tc.pass_ms);
    // Four passes give four offsets to compare.
    rig.pass.stop_after = 4;
    rig.run();
    EXPECT_EQ(rig.start_offsets_ms(), tc.starts_ms) << tc.interval_ms << " " << tc.pass_ms;
  }
}

// With 3601 passes, history_at_guard[0] = 0 shows that pass 1's guard ran before pass 1 was
// published, and [5] = 5 shows that the same holds later. The history drops the oldest sample (t =
// 1) once it holds 3600.
TEST(SampleLoop, GuardRunsBeforePublishingAndTheHistoryKeepsTheNewest3600) {
  LoopRig rig;
  rig.pass.stop_after = 3601;
  rig.run();
  EXPECT_EQ(rig.pass.history_at_guard[0], 0u);
  EXPECT_EQ(rig.pass.history_at_guard[5], 5u);
  EXPECT_EQ(rig.state.history_size(), 3600u);
  EXPECT_EQ(rig.state.report_copy(), "{\"n\":3601}");
  // The first sample (t = 1) is gone: the oldest held is t = 2.
  EXPECT_EQ(rig.state.history_json(0).substr(0, 10), "{\"t\":[2,3,");
}

// The mark is at 100 s and passes run once a second from 100 to 116 s, so the pass at 114 s is
// detailed and the one at 115 s is not.
TEST(SampleLoop, DetailedOnlyWithin14WholeSecondsOfTheLastFullRequest) {
  LoopRig rig;
  rig.clock.t = AgentClock::TimePoint(seconds(100));
  rig.state.mark_full_request(100);  // a request at steady second 100
  rig.pass.stop_after = 17;          // passes at seconds 100 to 116
  rig.run();
  for (int i = 0; i < 17; ++i) EXPECT_EQ(rig.pass.detailed[i], i <= 14) << "second " << 100 + i;

  LoopRig unwatched;
  unwatched.clock.t = AgentClock::TimePoint(seconds(100));
  unwatched.pass.stop_after = 1;
  unwatched.run();
  // With no mark set, a pass at 100 s is 100 s past mark 0, so it is light.
  EXPECT_FALSE(unwatched.pass.detailed[0]);

  // Right after boot the never-set mark (0) is less than 15 s away.
  LoopRig early;
  // 14.9 s truncates to 14 whole seconds after mark 0, so the first pass is detailed and the next,
  // at 15.9 s, is not.
  early.clock.t = AgentClock::TimePoint(milliseconds(14900));
  early.pass.stop_after = 2;
  early.run();
  EXPECT_EQ(early.pass.detailed, (std::vector<bool>{true, false}));
}

TEST(SampleLoop, StopDuringTheWaitEndsWithoutAnotherPass) {
  LoopRig rig;
  rig.pass.pass_time = milliseconds(200);
  // Once the third pass has started, the next wait ends with a stop. The count stays at 3 and the
  // third report and sample are still published.
  rig.clock.stop_on_wait = [&] { return rig.pass.starts.size() == 3; };
  rig.run();
  EXPECT_EQ(rig.pass.starts.size(), 3u);
  EXPECT_EQ(rig.state.report_copy(), "{\"n\":3}");
  EXPECT_EQ(rig.state.history_size(), 3u);
}

// A one-hour interval means only the stop can end the wait before the test times out.
TEST(SampleLoopThreads, StopWakesTheRealWait) {
  PublishedState state;
  StopSignal stop;
  const int32_t interval_ms = 3600 * 1000;  // the stop, not the deadline, must end the wait
  struct OnePass final : LoopSampler {
    std::string report = "{}";
    HistorySample s;
    void build_report(bool) override {}
    void evaluate_guard() override {}
    const std::string& report_json() const override { return report; }
    const HistorySample& sample() const override { return s; }
  } pass;
  std::thread loop([&] { sample_loop(state, stop, interval_ms, pass, system_agent_clock()); });
  // eventually waits for the first pass to publish, so the stop lands during the wait and not
  // before the first pass.
  const bool sampled = eventually([&] { return state.history_size() != 0; });
  stop.request_stop();
  loop.join();
  ASSERT_TRUE(sampled);
  // Exactly one sample shows that the stop ended the wait without another pass.
  EXPECT_EQ(state.history_size(), 1u);
}

}  // namespace
}  // namespace orvel::agent
