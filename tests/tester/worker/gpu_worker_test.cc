// The GPU worker end to end: orvel-gpu --worker --test ... against the
// simulated driver, read line by line as the runner reads it.
//
// Most runs set a launch delay above both calibration limits (72 and 90 ms),
// so calibration stops after one launch at 16 iterations and a short
// --seconds gives a few launches.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/tester/worker/gpu_worker_support.h"

namespace orvel::tester {

namespace {

// Configurations are ';'-separated options, so further options are appended straight after this
// prefix, as in kSlow + "fault_sm=2;fault=corrupt".
constexpr const char* kSlow = "launch_delay_ms=95;";

TEST(GpuWorkerStress, HealthyDevice) {
  for (const char* kind : {"alu", "smem"}) {
    SCOPED_TRACE(kind);
    WorkerRun run = run_worker(kSlow, {"--test", kind, "--seconds", "0.25"});
    // ASSERT_* returns from the whole test, so a failure for alu also skips smem; the last line is
    // printed because a crash or error line ends the output there.
    ASSERT_EQ(run.exit_code, 0) << run.last();
    // Start, result and end lines at least, which also makes the lines.size() - 2 index below
    // valid.
    ASSERT_GE(run.lines.size(), 3u);
    EXPECT_EQ(run.lines.front(),
              std::string(R"({"ev":"start","test":")") + kind + R"(","sms":4,"cc":"8.6"})");
    EXPECT_EQ(run.last(), R"({"ev":"end"})");
    // The result line is the one just before the end line.
    std::string result = run.lines[run.lines.size() - 2];
    EXPECT_EQ(field(result, "kind"), std::string("\"") + kind + "\"");
    EXPECT_EQ(field(result, "mismatch"), "0");
    EXPECT_EQ(field(result, "sms_seen"), "4");
    EXPECT_EQ(field(result, "iters"), "16");
    EXPECT_EQ(field(result, "bad"), "{}");
    // 4 SMs at occupancy 2: 8 items of 3 replicas per launch.
    EXPECT_GE(number(result, "launches"), 1);
    // For example, 3 launches must report 72 items.
    EXPECT_EQ(number(result, "items"), 24 * number(result, "launches"));
    // A clean launch is reported at most once a second.
    EXPECT_LE(static_cast<double>(run.of("tick").size()), std::stod(field(result, "seconds")));
  }
}

// Calibration launches of a stress test: seeds 1234, 1235, ... (at most 8).
size_t stress_calibration_launches(const std::vector<LoggedLaunch>& launches) {
  // Counts only the leading run: it stops at the first launch whose seed is not 1234 plus its
  // index, or at 8. For example, seeds 1234, 1235, 7 give 2. The calibration seeds start at 1234
  // whatever --seed is.
  size_t n = 0;
  while (n < launches.size() && n < 8 && launches[n].seed == 1234 + n) ++n;
  return n;
}

TEST(GpuWorkerStress, ZeroSecondsRunsOnlyTheCalibration) {
  // Launches far below 7.5 ms: the iterations grow (16 times per launch on
  // an idle machine) until the cap of 2^20 ends the calibration.
  WorkerRun run = run_worker("iters_cap=1", {"--test", "alu", "--seconds", "0"});
  ASSERT_EQ(run.exit_code, 0) << run.last();
  // Start, result and end: launches 0 in the result shows that calibration launches are not
  // counted as measured ones.
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[1],
            R"({"ev":"result","kind":"alu","seconds":0,"launches":0,"items":0,"mismatch":0,)"
            R"("sms_seen":0,"iters":1048576,"bad":{}})");
  std::vector<LoggedLaunch> launches = logged_launches(run.log, "og_alu");
  ASSERT_EQ(stress_calibration_launches(launches), launches.size());
  // At 16 times per launch, 16, 256, 4096, 65536 and 1048576 are five launches; slower growth
  // needs more.
  ASSERT_GE(launches.size(), 5u);
  EXPECT_EQ(launches.front().iters, 16u);
  EXPECT_EQ(launches.back().iters, 1048576u);
  for (size_t i = 1; i < launches.size(); ++i) EXPECT_GT(launches[i].iters, launches[i - 1].iters);
  // -1 marks a launch not confined to one SM, unlike the isolation launches further down.
  for (const LoggedLaunch& l : launches) EXPECT_EQ(l.only_sm, -1);
}

TEST(GpuWorkerStress, LaunchSeedsFollowTheGivenSeed) {
  // Quick calibration launches (see above), then as many measured launches
  // as fit: seed, seed + 1, ... in 32-bit arithmetic.
  WorkerRun run =
      run_worker("iters_cap=1", {"--test", "alu", "--seconds", "0.05", "--seed", "4294967294"});
  ASSERT_EQ(run.exit_code, 0) << run.last();
  std::vector<LoggedLaunch> launches = logged_launches(run.log, "og_alu");
  const size_t calibration = stress_calibration_launches(launches);
  // Three measured launches reach the wrap: seeds 4294967294, 4294967295, then 0.
  ASSERT_GE(launches.size(), calibration + 3);
  // The result's launch count excludes the calibration launches at the front of the log.
  EXPECT_EQ(number(run.lines[run.lines.size() - 2], "launches"),
            static_cast<long long>(launches.size() - calibration));
  for (size_t l = 0; l + calibration < launches.size(); ++l)
    EXPECT_EQ(launches[calibration + l].seed, (4294967294u + l) & 0xFFFFFFFFu) << l;
}

TEST(GpuWorkerStress, FaultySmIsNamed) {
  WorkerRun run = run_worker(std::string(kSlow) + "fault_sm=2;fault=corrupt",
                             {"--test", "alu", "--seconds", "0.25"});
  ASSERT_EQ(run.exit_code, 0) << run.last();
  std::string result = run.lines[run.lines.size() - 2];
  ASSERT_EQ(field(result, "ev"), "\"result\"");
  EXPECT_GT(number(result, "mismatch"), 0);
  // bad maps SM ids to mismatch counts; with only SM 2 corrupting, its entry must equal the whole
  // mismatch total, e.g. {"2":48} for mismatch 48.
  EXPECT_EQ(field(result, "bad"), "{\"2\":" + field(result, "mismatch") + "}");
  // Every launch disagreed, so every launch was reported at once, well
  // inside the first second.
  std::vector<std::string> ticks = run.of("tick");
  // One tick per launch, because every launch disagreed.
  ASSERT_EQ(static_cast<long long>(ticks.size()), number(result, "launches"));
  ASSERT_FALSE(ticks.empty());
  // The exact key order is checked, not just that the keys are present.
  EXPECT_EQ(keys(ticks[0]),
            (std::vector<std::string>{"ev", "kind", "t", "launches", "items", "mismatch", "ms", "bad"}));
  for (size_t i = 0; i < ticks.size(); ++i) {
    // Tick counts are cumulative: the i-th tick reports i + 1 launches.
    EXPECT_EQ(number(ticks[i], "launches"), static_cast<long long>(i + 1));
    EXPECT_EQ(field(ticks[i], "kind"), "\"alu\"");
    EXPECT_NE(field(ticks[i], "bad").find("{\"2\":"), std::string::npos) << ticks[i];
  }
}

TEST(GpuWorkerIsolation, FaultySmMismatchesAlone) {
  WorkerRun run = run_worker(std::string(kSlow) + "fault_sm=2;fault=corrupt",
                             {"--test", "isolate_alu", "--seconds", "0.05", "--seed", "10"});
  ASSERT_EQ(run.exit_code, 0) << run.last();
  // The second line lists the SM ids before any isolation round starts.
  EXPECT_EQ(run.lines[1], R"({"ev":"sms","ids":[0,1,2,3]})");
  std::vector<std::string> starts = run.of("iso_start"), isos = run.of("iso");
  // One iso_start line and one iso line per SM.
  ASSERT_EQ(isos.size(), 4u);
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_EQ(keys(isos[0]), (std::vector<std::string>{"ev", "kind", "sm", "launches", "mismatch",
                                                    "nomajority", "seconds", "bad"}));
  for (int sm = 0; sm < 4; ++sm) {
    SCOPED_TRACE(isos[sm]);
    EXPECT_EQ(starts[sm], R"({"ev":"iso_start","kind":"alu","sm":)" + std::to_string(sm) + "}");
    EXPECT_EQ(number(isos[sm], "sm"), sm);
    // With 95 ms launches and 0.05 s per SM, each SM gets exactly one round.
    EXPECT_EQ(number(isos[sm], "launches"), 1);
    EXPECT_EQ(number(isos[sm], "nomajority"), 0);
    // 3 x occupancy 2 items, all computed by the isolated SM.
    EXPECT_EQ(number(isos[sm], "mismatch"), sm == 2 ? 6 : 0);
  }
  EXPECT_EQ(run.lines[run.lines.size() - 2], R"({"ev":"result","kind":"isolate_alu"})");

  // Calibration on the lowest SM, then per SM k rounds seeded seed + k.
  std::vector<LoggedLaunch> launches = logged_launches(run.log, "og_alu");
  // 9 = one calibration launch plus 4 SMs times 2 launches per round.
  ASSERT_EQ(launches.size(), 9u);
  EXPECT_EQ(launches[0].only_sm, 0);
  // The calibration seed is 99, not derived from --seed 10.
  EXPECT_EQ(launches[0].seed, 99u);
  for (int sm = 0; sm < 4; ++sm) {
    // Within a round the whole-device launch comes first, at index 1 + 2 * sm, then the launch
    // confined to that SM, both with the same seed.
    EXPECT_EQ(launches[1 + 2 * sm].only_sm, -1);
    EXPECT_EQ(launches[2 + 2 * sm].only_sm, sm);
    EXPECT_EQ(launches[1 + 2 * sm].seed, 10u + sm);
    EXPECT_EQ(launches[2 + 2 * sm].seed, 10u + sm);
  }
}

TEST(GpuWorkerIsolation, RoundSeedsAdvanceBy7919) {
  // Quick launches: the calibration on SM 0 grows up to 2^20, then SM 3
  // gets as many rounds as fit.
  WorkerRun run = run_worker("iters_cap=1", {"--test", "isolate_alu", "--seconds", "0.05",
                                             "--from", "3", "--seed", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.last();
  std::vector<LoggedLaunch> launches = logged_launches(run.log, "og_alu");
  size_t calibration = 0;
  // The calibration still runs on SM 0 although --from is 3. Its seeds count up 99, 100, ..., and
  // the first launch not confined to SM 0 ends it.
  while (calibration < launches.size() && launches[calibration].only_sm == 0) {
    EXPECT_EQ(launches[calibration].seed, 99 + calibration);
    ++calibration;
  }
  // At least two rounds, so the step between round seeds is actually checked.
  ASSERT_GE(launches.size(), calibration + 4);
  // Every round is a pair, so an odd remainder means a launch is missing.
  ASSERT_EQ((launches.size() - calibration) % 2, 0u);
  const size_t rounds = (launches.size() - calibration) / 2;
  for (size_t r = 0; r < rounds; ++r) {
    SCOPED_TRACE(r);
    const LoggedLaunch& all = launches[calibration + 2 * r];
    const LoggedLaunch& alone = launches[calibration + 1 + 2 * r];
    EXPECT_EQ(all.only_sm, -1);
    EXPECT_EQ(alone.only_sm, 3);
    // SM 3 starts at seed 1 + 3 = 4, then 7923, 15842, ... one round after another.
    EXPECT_EQ(all.seed, 4u + 7919 * r);
    EXPECT_EQ(alone.seed, all.seed);
    // The isolated launch runs at the calibrated 2^20 iterations.
    EXPECT_EQ(alone.iters, 1048576u);
  }
  ASSERT_EQ(run.of("iso").size(), 1u);
  EXPECT_EQ(number(run.of("iso")[0], "launches"), static_cast<long long>(rounds));
}

TEST(GpuWorkerIsolation, FromAndSmIdsWithGaps) {
  const std::string gaps = std::string(kSlow) + "sms=6;sm_ids=0,1,2,3,6,7";
  // The sms test only lists ids: there is no result line between the ids line and the end line.
  WorkerRun scan = run_worker(gaps, {"--test", "sms"});
  EXPECT_EQ(scan.lines,
            (std::vector<std::string>{R"({"ev":"start","test":"sms","sms":6,"cc":"8.6"})",
                                      R"({"ev":"sms","ids":[0,1,2,3,6,7]})", R"({"ev":"end"})"}));
  EXPECT_EQ(scan.exit_code, 0);

  // --from is compared against SM ids, not positions: 4 is no id here, so the rounds go to 6 and 7
  // only.
  WorkerRun from4 = run_worker(gaps, {"--test", "isolate_alu", "--seconds", "0.01", "--from", "4"});
  EXPECT_EQ(from4.exit_code, 0);
  std::vector<std::string> starts = from4.of("iso_start");
  EXPECT_EQ(starts, (std::vector<std::string>{R"({"ev":"iso_start","kind":"alu","sm":6})",
                                              R"({"ev":"iso_start","kind":"alu","sm":7})"}));
  for (const std::string& iso : from4.of("iso")) EXPECT_EQ(field(iso, "mismatch"), "0") << iso;

  // No id reaches 8: no round runs even with --seconds 1, yet the result and end lines follow and
  // the exit code is 0.
  WorkerRun beyond = run_worker(gaps, {"--test", "isolate_alu", "--seconds", "1", "--from", "8"});
  EXPECT_EQ(beyond.lines,
            (std::vector<std::string>{R"({"ev":"start","test":"isolate_alu","sms":6,"cc":"8.6"})",
                                      R"({"ev":"sms","ids":[0,1,2,3,6,7]})",
                                      R"({"ev":"result","kind":"isolate_alu"})",
                                      R"({"ev":"end"})"}));
  EXPECT_EQ(beyond.exit_code, 0);

  WorkerRun stress = run_worker(gaps, {"--test", "alu", "--seconds", "0.01"});
  // sms_seen counts the SMs present (6), not the highest id plus one.
  EXPECT_EQ(field(stress.lines[stress.lines.size() - 2], "sms_seen"), "6");
}

TEST(GpuWorkerFault, ResultNamesTheSynchronisationOutcome) {
  // from is passed as --from and echoed back as the result's sm field; msg is the synchronisation
  // outcome expected for it.
  struct Case {
    const char* from;
    const char* msg;
  } cases[] = {
      {"-1", "no error (0)"},
      {"6", "an illegal memory access was encountered (700)"},
      {"4", "no error (0)"},  // an id in the gap: no SM has it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    WorkerRun run = run_worker("sms=6;sm_ids=0,1,2,3,6,7", {"--test", "fault", "--from", c.from});
    // A fault that fires is still a normal result, with exit code 0.
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[1], std::string(R"({"ev":"result","kind":"fault","sm":)") + c.from +
                                R"(,"msg":")" + c.msg + "\"}");
    EXPECT_EQ(run.lines[2], R"({"ev":"end"})");
  }
}

// What ends a step early: a crash line as the last line with exit code 3,
// an error line with or without the end line.
TEST(GpuWorker, FailureTable) {
  struct Case {
    const char* what;
    std::string config;
    std::vector<std::string> args;
    int exit_code;
    // Matched as a prefix because crash messages carry driver text after it.
    std::string last_prefix;  // the last line starts with this
    // Whether the first line is the start line; "no such device" fails before writing one.
    bool start_line;
  } cases[] = {
      {"SM crashing only when isolated", std::string(kSlow) + "fault_sm=1;fault=crash;fault_when=isolated",
       {"--test", "isolate_alu", "--seconds", "0.01"}, 3,
       R"x({"ev":"crash","kind":"og_alu","target":1,"msg":"og_alu: an illegal memory access was encountered (700)"})x",
       true},
      {"SM crashing in every launch", "fault_sm=3;fault=crash", {"--test", "alu", "--seconds", "1"}, 3,
       R"({"ev":"crash","kind":"og_alu","target":-1,"msg":"og_alu: )", true},
      {"SM scan failing", "fault_sm=0;fault=crash;fault_kernels=og_smscan", {"--test", "sms"}, 3,
       R"({"ev":"crash","kind":"scan","target":-1,"msg":"SM scan: )", true},
      {"SM scan failing before isolation", "fault_sm=0;fault=crash;fault_kernels=og_smscan",
       {"--test", "isolate_alu"}, 3, R"({"ev":"crash","kind":"scan","target":-1,)", true},
      {"fault launch refused", "fail=cuLaunchKernel:1", {"--test", "fault", "--from", "2"}, 3,
       R"({"ev":"crash","kind":"fault","target":2,"msg":"og_fault: )", true},
      {"unknown test", "", {"--test", "bogus"}, 2, R"({"ev":"error","msg":"unknown test bogus"})", true},
      {"no such device", "", {"--test", "alu", "--device", "1"}, 2,
       R"({"ev":"error","msg":"no CUDA device 1"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkerRun run = run_worker(c.config, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    ASSERT_FALSE(run.lines.empty());
    // rfind(prefix, 0) == 0 is a starts-with test, anchored at position 0.
    EXPECT_EQ(run.last().rfind(c.last_prefix, 0), 0u) << run.last();
    // In these cases a crash's target is the SM its launch was confined to, or the --from id for
    // fault, and -1 for whole-device launches and the scan.
    EXPECT_EQ(run.lines.front().rfind(R"({"ev":"start")", 0) == 0, c.start_line) << run.lines.front();
    // No failure may leave a result line behind.
    EXPECT_TRUE(run.of("result").empty());
  }
}

TEST(GpuWorker, ErrorLinesBeforeTheEnd) {
  struct Case {
    std::string config;
    const char* test;
    std::string error;
  } cases[] = {
      {"cc=6.1", "tensor", "test tensor not supported on this GPU"},
      {"hide=og_tensor", "isolate_tensor", "test tensor not supported on this GPU"},
      {"", "isolate_bogus", "test bogus not supported on this GPU"},
      {"mem_free_mb=100", "smem", "alloc operands: "},
      {"mem_free_mb=100", "isolate_smem", "alloc operands: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    // --seconds 0 keeps any run that does get going to calibration only.
    WorkerRun run = run_worker(c.config, {"--test", c.test, "--seconds", "0"});
    ASSERT_EQ(run.lines.size(), 3u);
    // A prefix match, because the allocation message continues with the driver's own text.
    EXPECT_EQ(run.lines[1].rfind(R"({"ev":"error","msg":")" + c.error, 0), 0u) << run.lines[1];
    EXPECT_EQ(run.lines[2], R"({"ev":"end"})");
    // Unlike the error cases of FailureTable, these end with the end line and exit code 0.
    EXPECT_EQ(run.exit_code, 0);
  }
}

}  // namespace

}  // namespace orvel::tester
