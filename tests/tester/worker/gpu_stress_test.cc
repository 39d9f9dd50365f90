// The pure parts of the stress and isolation tests: the vote over replicas,
// the ids that are not the card's SMs and the calibration rules; and those
// ids in the tests' lines on the simulated driver.
#include "tester/worker/gpu_stress.h"

#include <gtest/gtest.h>

#include "tester/worker/gpu_context.h"
#include "tests/support/line_capture.h"
#include "tests/tester/worker/sim_gpu_support.h"

namespace orvel::tester {

namespace {

// An SM scan that writes nothing: every id it reads back is 0 (the driver's
// memory starts zeroed), so the card's SMs are SM 0 alone.
void scan_writing_nothing(simcuda::Launch&) {}

}  // namespace

// An id read back that is not one of the card's SMs (not among the scan's
// ids) is no SM: it leaves the map and its count joins one sum.
TEST(UnknownSms, TakenOutOfTheCounts) {
  const std::vector<int> card = {0, 1, 2, 9};
  struct Case {
    const char* what;
    SmCounts counts;
    SmCounts kept;
    std::uint64_t unknown;
  } cases[] = {
      {"all the card's", {{0, 2}, {9, 1}}, {{0, 2}, {9, 1}}, 0},
      {"between and past the card's ids", {{0, 2}, {3, 4}, {9, 1}, {7000, 5}}, {{0, 2}, {9, 1}}, 9},
      {"an id past INT32_MAX, read as negative", {{-5, 3}, {1, 1}}, {{1, 1}}, 3},
      {"none", {}, {}, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(take_unknown_sms(c.counts, card), c.unknown);
    EXPECT_EQ(c.counts, c.kept);
  }
}

// SM 3 gives wrong results, but the scan found SM 0 alone: the stress and
// isolation lines count them apart ("bad_unknown_sm"), never as SM 3's, and
// SM 3 is not among the SMs seen.
TEST(UnknownSms, LinesOfTheTestsOnTheSimulator) {
  SimGpu gpu("sms=4;fault_sm=3;fault=corrupt;iters_cap=1");
  ASSERT_TRUE(gpu.ok);
  gpu.sim.set_emulation("og_smscan", simcuda::Emulation{.run = scan_writing_nothing});
  {
    LineCapture run;
    EXPECT_FALSE(run_stress_test(gpu.ctx, "alu", Kernel::kAlu, 0.05, 1, run.sink()).has_value());
    ASSERT_EQ(field(run.last(), "ev"), "\"result\"") << run.last();
    const std::string& result = run.last();
    EXPECT_GT(number(result, "mismatch"), 0);
    EXPECT_EQ(field(result, "bad"), "{}");
    EXPECT_EQ(number(result, "bad_unknown_sm"), number(result, "mismatch"));
    EXPECT_EQ(number(result, "sms_seen"), 1);
    long long in_ticks = 0;
    for (const std::string& tick : run.of("tick")) {
      EXPECT_EQ(field(tick, "bad"), "{}") << tick;
      if (tick.find("bad_unknown_sm") != std::string::npos) in_ticks += number(tick, "bad_unknown_sm");
    }
    EXPECT_EQ(in_ticks, number(result, "mismatch"));
  }
  {
    LineCapture run;
    EXPECT_FALSE(run_isolation_test(gpu.ctx, "alu", Kernel::kAlu, 0.05, 1, -1, run.sink()).has_value());
    const auto isos = run.of("iso");
    ASSERT_EQ(isos.size(), 1u);
    EXPECT_EQ(number(isos[0], "sm"), 0);
    EXPECT_EQ(field(isos[0], "bad"), "{}");
    EXPECT_GT(number(isos[0], "bad_unknown_sm"), 0);
  }
}

TEST(MajorityVote, Cases) {
  struct Case {
    const char* what;
    std::uint64_t values[3];
    std::uint32_t sms[3];
    std::uint64_t disagreements;
    SmCounts counts;
    std::uint64_t reference;
  } cases[] = {
      {"one replica differs", {5, 5, 7}, {0, 1, 2}, 1, {{2, 1}}, 5},
      {"the first replica differs", {7, 5, 5}, {3, 1, 2}, 1, {{3, 1}}, 5},
      {"the middle replica differs", {5, 9, 5}, {0, 6, 2}, 1, {{6, 1}}, 5},
      {"all differ: nobody to blame", {5, 6, 7}, {0, 1, 2}, 0, {}, 0},
      {"all equal", {5, 5, 5}, {0, 1, 2}, 0, {}, 5},
      {"an unprocessed slot disagrees but names no SM", {5, 5, 0}, {0, 1, kNoSm}, 1, {}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint64_t> results(c.values, c.values + 3);
    std::vector<std::uint32_t> sms(c.sms, c.sms + 3);
    SmCounts counts;
    std::vector<std::uint64_t> reference = {99, 99, 99};  // cleared and resized by the vote
    EXPECT_EQ(majority_vote(1, results, sms, counts, &reference), c.disagreements);
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(reference, std::vector<std::uint64_t>{c.reference});
  }
}

TEST(MajorityVote, ReplicaLayoutAndAccumulation) {
  // Two items: replica r of item i is slot 2r + i. Item 0 is clean, item 1
  // has SM 4 out of line; counts add to what the map held before.
  std::vector<std::uint64_t> results = {10, 20, 10, 21, 10, 20};
  std::vector<std::uint32_t> sms = {1, 2, 3, 4, 5, 6};
  SmCounts counts = {{4, 2}};
  std::vector<std::uint64_t> reference;
  EXPECT_EQ(majority_vote(2, results, sms, counts, &reference), 1u);
  EXPECT_EQ(counts, (SmCounts{{4, 3}}));
  EXPECT_EQ(reference, (std::vector<std::uint64_t>{10, 20}));
  // Without a reference vector the counting is the same.
  EXPECT_EQ(majority_vote(2, results, sms, counts), 1u);
  EXPECT_EQ(counts, (SmCounts{{4, 4}}));
}

TEST(Calibration, StressTowards120Ms) {
  struct Case {
    std::uint32_t iters;
    double ms;
    bool stop;
    std::uint32_t next;
  } cases[] = {
      {16, 72.5, true, 16},           // long enough
      {16, 72, false, 26},            // 120 / 72 = 1.67
      {16, 60, false, 32},            // 120 / 60 = 2
      {16, 7.5, false, 256},          // factor exactly 16
      {16, 5, false, 256},            // 24 is capped at 16
      {16, 0.4, false, 256},          // too short to measure: 16
      {16, 0.0, false, 256},
      {100000, 1, false, 1048576},    // capped at 2^20
      {1048576, 1, true, 1048576},    // at the cap: stop
      {1, 100, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.iters << " iters in " << c.ms << " ms");
    CalibrationStep step = stress_calibration_step(c.iters, c.ms);
    EXPECT_EQ(step.stop, c.stop);
    EXPECT_EQ(step.iters, c.next);
  }
}

TEST(Calibration, IsolationTowards150Ms) {
  struct Case {
    std::uint32_t iters;
    double ms;
    bool stop;
    std::uint32_t next;
  } cases[] = {
      {16, 90.5, true, 16},
      {16, 90, false, 26},           // 150 / 90 = 1.67
      {16, 75, false, 32},
      {16, 5, false, 256},           // 30 is capped at 16
      {16, 0.1, false, 256},         // at least 0.5 ms is assumed
      {1048575, 1, false, 1048576},  // still below the cap: one more step
      {1048576, 1, true, 1048576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.iters << " iters in " << c.ms << " ms");
    CalibrationStep step = isolation_calibration_step(c.iters, c.ms);
    EXPECT_EQ(step.stop, c.stop);
    EXPECT_EQ(step.iters, c.next);
  }
}

}  // namespace orvel::tester
