// The measuring GPU tests end to end against the simulated driver: perf
// (modelled kernel times), pcie (pinned copies, read-back faults) and vram
// (sizing, patterns, stuck cells).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tester/worker/gpu_measure.h"
#include "tests/tester/worker/gpu_worker_support.h"

namespace orvel::tester {

namespace {

// ------------------------------------------------------------------ perf

TEST(GpuPerf, FiguresAndWhatWasNotMeasured) {
  // fp32 is so fast that no launch reaches 50 ms: 0. fp64 and int32 take
  // about a microsecond per iteration: measured near their modelled rate.
  WorkerRun old_gpu =
      run_worker("cc=6.1;mem_total_mb=4096;mem_free_mb=3072;fp32_tflops=1000;fp64_tflops=1;"
                 "int32_tiops=2;copy_gbps=500",
                 {"--test", "perf"});
  ASSERT_EQ(old_gpu.exit_code, 0) << old_gpu.last();
  std::vector<std::string> perf = old_gpu.of("perf");
  // There are four lines, while the result below has five figures: no tensor line is printed for
  // this cc 6.1 device, and its figure stays -1.
  ASSERT_EQ(perf.size(), 4u);
  EXPECT_EQ(perf[0], R"({"ev":"perf","name":"og_perf_fp32","value":0,"unit":"TFLOPS"})");
  EXPECT_EQ(field(perf[1], "name"), "\"og_perf_fp64\"");
  EXPECT_EQ(field(perf[2], "name"), "\"og_perf_int32\"");
  EXPECT_EQ(field(perf[2], "unit"), "\"TIOPS\"");
  EXPECT_EQ(field(perf[3], "name"), "\"vram_bandwidth\"");
  EXPECT_EQ(field(perf[3], "unit"), "\"GB/s\"");
  const double fp64 = std::stod(field(perf[1], "value"));
  const double int32 = std::stod(field(perf[2], "value"));
  const double copy = std::stod(field(perf[3], "value"));
  EXPECT_GT(fp64, 0.4);
  EXPECT_LE(fp64, 1.01);
  EXPECT_GT(int32, 0.8);
  EXPECT_LE(int32, 2.01);
  EXPECT_GT(copy, 100);
  EXPECT_LE(copy, 501);
  // The result is the line before the last, which ends the output.
  const std::string result = old_gpu.lines[old_gpu.lines.size() - 2];
  // The result reuses the perf lines' number text unchanged, so both must be formatted alike.
  EXPECT_EQ(result, R"({"ev":"result","kind":"perf","fp32_tflops":0,"fp64_tflops":)" +
                        field(perf[1], "value") + R"(,"int32_tiops":)" + field(perf[2], "value") +
                        R"(,"tensor_fp16_tflops":-1,"vram_gbps":)" + field(perf[3], "value") + "}");

  // Twelve launches per kernel from 64 iterations, doubling while short.
  std::vector<LoggedLaunch> fp32 = logged_launches(old_gpu.log, "og_perf_fp32");
  ASSERT_EQ(fp32.size(), 12u);
  // Iterations in args[1] go 64, 128 and so on up to 64 << 11 = 131072.
  for (size_t l = 0; l < fp32.size(); ++l) EXPECT_EQ(fp32[l].args[1], 64u << l);
  std::vector<LoggedLaunch> copies = logged_launches(old_gpu.log, "og_perf_copy");
  ASSERT_EQ(copies.size(), 6u);
  EXPECT_EQ(copies[0].args[2], 67108864u);

  // 1.5 GiB free: no room for the two 1 GiB copy buffers.
  WorkerRun small = run_worker(
      "fp32_tflops=1000;fp64_tflops=1000;int32_tiops=1000;tensor_tflops=1000", {"--test", "perf"});
  // A figure of 0 marks kernels too fast to time, and -1 marks a test not run, as with the skipped
  // copies here.
  ASSERT_EQ(small.exit_code, 0) << small.last();
  EXPECT_EQ(small.of("perf").size(), 4u);
  EXPECT_EQ(small.lines[small.lines.size() - 2],
            R"({"ev":"result","kind":"perf","fp32_tflops":0,"fp64_tflops":0,"int32_tiops":0,)"
            R"("tensor_fp16_tflops":0,"vram_gbps":-1})");
}

// ------------------------------------------------------------------ pcie

TEST(GpuPcie, RoundsAndReadBackFaults) {
  // Each case lists the cumulative error count expected in each round's tick. A pass count of -3
  // or 0 still gives one round, and 2 gives two.
  struct Case {
    const char* config;
    const char* passes;
    std::vector<unsigned long long> errors;  // per tick
  } cases[] = {
      {"", "-3", {0}},
      {"pcie=flip", "0", {1}},
      {"pcie=skip4k", "2", {1024, 2048}},  // the cleared first 4 KiB stay zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    WorkerRun run = run_worker(c.config, {"--test", "pcie", "--passes", c.passes});
    ASSERT_EQ(run.exit_code, 0) << run.last();
    std::vector<std::string> ticks = run.of("tick");
    ASSERT_EQ(ticks.size(), c.errors.size());
    double h2d = 0, d2h = 0;
    for (size_t k = 0; k < ticks.size(); ++k) {
      EXPECT_EQ(keys(ticks[k]),
                (std::vector<std::string>{"ev", "kind", "round", "h2d_gbps", "d2h_gbps", "errors"}));
      EXPECT_EQ(field(ticks[k], "kind"), "\"pcie\"");
      // Rounds count from 0.
      EXPECT_EQ(number(ticks[k], "round"), static_cast<long long>(k));
      EXPECT_EQ(number(ticks[k], "errors"), static_cast<long long>(c.errors[k]));
      EXPECT_GE(std::stod(field(ticks[k], "h2d_gbps")), h2d);  // running maxima
      EXPECT_GE(std::stod(field(ticks[k], "d2h_gbps")), d2h);
      h2d = std::stod(field(ticks[k], "h2d_gbps"));
      d2h = std::stod(field(ticks[k], "d2h_gbps"));
    }
    EXPECT_GT(h2d, 0);
    // The result repeats the last tick's rates and error total, so errors add up over rounds;
    // skip4k adds 1024 per round.
    EXPECT_EQ(run.lines[run.lines.size() - 2],
              R"({"ev":"result","kind":"pcie","h2d_gbps":)" + field(ticks.back(), "h2d_gbps") +
                  R"(,"d2h_gbps":)" + field(ticks.back(), "d2h_gbps") + R"(,"errors":)" +
                  std::to_string(c.errors.back()) + "}");
  }
}

// ------------------------------------------------------------------ vram

TEST(VramBudget, Sizing) {
  // A budget is free memory less a 384 MiB reserve, cut to the limit in GiB: 0.3 × 2^30 =
  // 322122547.2, which truncates to 322122547. A limit of zero, negative, infinite, NaN or
  // oversized gives the whole remainder, 8 GiB − 384 MiB, or 600 − 384 = 216 MiB. With 300 MiB
  // free, nothing is left even under a 1 GiB limit.
  constexpr std::uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::uint64_t free_bytes;
    double max_gb;
    std::uint64_t budget;
  } cases[] = {
      {8 * kGiB, 1, kGiB},
      {8 * kGiB, 0.3, 322122547},
      {8 * kGiB, 0, 8 * kGiB - 384 * kMiB},
      {8 * kGiB, -2, 8 * kGiB - 384 * kMiB},
      {8 * kGiB, inf, 8 * kGiB - 384 * kMiB},
      {8 * kGiB, std::nan(""), 8 * kGiB - 384 * kMiB},
      {8 * kGiB, 1e30, 8 * kGiB - 384 * kMiB},
      {600 * kMiB, 0, 216 * kMiB},
      {300 * kMiB, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vram_budget_bytes(c.free_bytes, c.max_gb), c.budget) << c.free_bytes << " " << c.max_gb;
}

// This is the order in which ticks name the seven patterns within a pass: tick i of a run names
// kPatternNames[i % 7].
const char* const kPatternNames[] = {"random",    "0xAAAAAAAA", "0x00000000", "walking-1",
                                     "walking-0", "address",    "random-2"};

TEST(GpuVram, NoChunkStillRunsEveryPhase) {
  // 600 MiB free with a NaN limit gives a 216 MiB budget by the sizing rule above. That is less
  // than the 256 MiB tested in the 700 MiB runs, so no range is tested.
  WorkerRun run = run_worker("mem_free_mb=600", {"--test", "vram", "--passes", "2", "--max-gb", "nan"});
  ASSERT_EQ(run.exit_code, 0) << run.last();
  EXPECT_EQ(run.lines[1], R"({"ev":"vram_info","free_mb":600,"total_mb":2048,"tested_mb":0})");
  std::vector<std::string> ticks = run.of("tick");
  // Two passes of seven patterns still tick, giving 14.
  ASSERT_EQ(ticks.size(), 14u);
  EXPECT_EQ(keys(ticks[0]), (std::vector<std::string>{"ev", "kind", "pass", "pattern", "errors", "t"}));
  for (size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_EQ(number(ticks[i], "pass"), static_cast<long long>(i / 7));
    EXPECT_EQ(field(ticks[i], "pattern"), std::string("\"") + kPatternNames[i % 7] + "\"");
    EXPECT_EQ(field(ticks[i], "errors"), "0");
  }
  const std::string result = run.lines[run.lines.size() - 2];
  // rfind at position 0 is a prefix test; the seconds field varies and is left out.
  EXPECT_EQ(result.rfind(R"({"ev":"result","kind":"vram","tested_mb":0,"passes":2,"errors":0,)"
                         R"("write_gbps":0,"verify_gbps":0,"seconds":)",
                         0),
            0u)
      << result;
  EXPECT_EQ(field(result, "bad"), "{}");
  // No og_mem_ kernel was launched at all.
  EXPECT_EQ(run.log.find("og_mem_"), std::string::npos);
}

TEST(GpuVram, StuckWordIsFoundByEveryPatternThatExpectsOtherBits) {
  // Word 2622720 (10 MiB into the tested range) is read by block 10245 of
  // the 32, which runs on the second SM: id 1029, counted under 1029 mod
  // 1024 = 5 while its samples keep the full id.
  WorkerRun run = run_worker("mem_free_mb=700;sm_ids=0,1029,2,3;vram_stuck=2622720:0xAAAAAAAA",
                             {"--test", "vram", "--passes", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.last();
  // With 700 MiB free, one 256 MiB range is tested.
  EXPECT_EQ(run.lines[1], R"({"ev":"vram_info","free_mb":700,"total_mb":2048,"tested_mb":256})");
  // Both check phases of every pattern but one: the 0xAAAAAAAA pattern
  // reads its own value back and fails only inverted.
  std::vector<std::string> errs = run.of("memerr");
  // Seven patterns with two checks each would give 14 errors. The 0xAAAAAAAA pattern's first check
  // matches the stuck value, which leaves 13.
  ASSERT_EQ(errs.size(), 13u);
  for (const std::string& e : errs) {
    EXPECT_EQ(keys(e), (std::vector<std::string>{"ev", "pattern", "pass", "n", "samples", "sm"}));
    EXPECT_EQ(field(e, "n"), "1");
    EXPECT_EQ(field(e, "pass"), "0");
    const std::string per_sm = R"(],"sm":{"5":1}})";  // the per-SM object ends the line
    EXPECT_EQ(e.substr(e.size() - per_sm.size()), per_sm);
    const std::string sample = field(e, "samples");
    // 2622720 words × 4 bytes = 10490880 bytes, which is 10 MiB after truncation.
    EXPECT_EQ(sample.rfind(R"([{"addr_mb":10,"exp":)", 0), 0u) << sample;
    // 2863311530 is 0xAAAAAAAA, the stuck value, and it appears in every sample.
    EXPECT_NE(sample.find(R"("got":2863311530,)"), std::string::npos) << sample;
    EXPECT_NE(sample.find(R"("sm":1029})"), std::string::npos) << sample;
  }
  int own_value_errors = 0;
  for (const std::string& e : errs)
    if (field(e, "pattern") == "\"0xAAAAAAAA\"") {
      ++own_value_errors;
      // The inverted check expects 1431655765 (0x55555555). Against the stuck 0xAAAAAAAA, all 32
      // bits differ, which gives 4294967295.
      EXPECT_NE(e.find(R"("exp":1431655765,"got":2863311530,"bits":4294967295,)"), std::string::npos);
    }
  EXPECT_EQ(own_value_errors, 1);
  std::vector<std::string> ticks = run.of("tick");
  ASSERT_EQ(ticks.size(), 7u);
  // Tick errors are running totals: random fails both checks (2), 0xAAAAAAAA adds one (3), and the
  // last tick carries all 13.
  EXPECT_EQ(field(ticks[0], "errors"), "2");
  EXPECT_EQ(field(ticks[1], "errors"), "3");
  EXPECT_EQ(field(ticks[6], "errors"), "13");
  const std::string result = run.lines[run.lines.size() - 2];
  EXPECT_EQ(field(result, "errors"), "13");
  EXPECT_EQ(field(result, "bad"), R"({"5":13})");
  EXPECT_GT(std::stod(field(result, "write_gbps")), 0);
  EXPECT_GT(std::stod(field(result, "verify_gbps")), 0);

  // Per pattern a write, a check that inverts, a check of the inverse.
  std::vector<LoggedLaunch> writes = logged_launches(run.log, "og_mem_write");
  std::vector<LoggedLaunch> checks = logged_launches(run.log, "og_mem_check");
  // Each pattern gets one write and two checks.
  ASSERT_EQ(writes.size(), 7u);
  ASSERT_EQ(checks.size(), 14u);
  // Pass 0 values and modes are in kPatternNames order. 0xAAAAAAAA and 0x00000000 share mode 1 and
  // the two random patterns use mode 0. Walking-1, walking-0 and address get modes 2, 3 and 4 with
  // value 0.
  const std::uint64_t values[] = {19088743, 2863311530, 0, 0, 0, 0, 144358622};
  const std::uint64_t modes[] = {0, 1, 1, 2, 3, 4, 0};
  for (int p = 0; p < 7; ++p) {
    SCOPED_TRACE(kPatternNames[p]);
    // chunk, words, first word, value, mode, mask
    EXPECT_EQ(std::vector<std::uint64_t>(writes[p].args.begin() + 1, writes[p].args.end()),
              (std::vector<std::uint64_t>{67108864, 0, values[p], modes[p], 0}));
    // ..., mask, rewrite, counter, samples, capacity, per-SM counters
    EXPECT_EQ(checks[2 * p].args[3], values[p]);
    EXPECT_EQ(checks[2 * p].args[5], 0u);
    EXPECT_EQ(checks[2 * p].args[6], 1u);
    EXPECT_EQ(checks[2 * p].args[9], 256u);
    EXPECT_EQ(checks[2 * p + 1].args[5], 4294967295u);
    EXPECT_EQ(checks[2 * p + 1].args[6], 0u);
  }
}

TEST(GpuVram, LaterPassesReseedOnlyTheRandomPatterns) {
  // Pass 0's seed is 0, so only a second pass shows whether the pass seed
  // reaches the random patterns and leaves the others alone. The refused
  // 26th launch (pass 1, "0xAAAAAAAA", first check) ends the run early.
  WorkerRun run = run_worker("mem_free_mb=700;fail=cuLaunchKernel#26:1",
                             {"--test", "vram", "--passes", "2"});
  // A refused launch is a crash with exit code 3, and the crash line comes last.
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.last().rfind(R"({"ev":"crash","kind":"vram","target":-1,"msg":"og_mem_check: )", 0),
            0u)
      << run.last();
  std::vector<std::string> ticks = run.of("tick");
  // These are pass 0's seven ticks plus the finished random pattern of pass 1.
  ASSERT_EQ(ticks.size(), 8u);
  EXPECT_EQ(field(ticks[7], "pass"), "1");
  EXPECT_EQ(field(ticks[7], "pattern"), "\"random\"");
  std::vector<LoggedLaunch> writes = logged_launches(run.log, "og_mem_write");
  // Each pattern launches a write, a check and a check. Pass 0 uses 21 launches, pass 1's random
  // takes 22 to 24 and its 0xAAAAAAAA write is 25, so the refused 26th launch is that pattern's
  // first check.
  ASSERT_EQ(writes.size(), 9u);
  EXPECT_EQ(writes[7].args[3], 2673524512u);  // 0x01234567 + 0x9E3779B9
  EXPECT_EQ(writes[8].args[3], 2863311530u);  // 0xAAAAAAAA in every pass
  std::vector<LoggedLaunch> checks = logged_launches(run.log, "og_mem_check");
  // These are the 14 checks of pass 0 and the two of pass 1's random; the refused check is not
  // among the logged launches.
  ASSERT_EQ(checks.size(), 16u);
  // Both checks of the reseeded random pattern use the new value.
  EXPECT_EQ(checks[14].args[3], 2673524512u);
  EXPECT_EQ(checks[15].args[3], 2673524512u);
}

// ------------------------------------------------------ failures of all three

TEST(GpuMeasure, FailureTable) {
  // This is prepended only to the copy-synchronisation case, whose crash is expected in the copy
  // phase.
  const std::string fast_perf = "fp32_tflops=1000;fp64_tflops=1000;int32_tiops=1000;tensor_tflops=1000;";
  // fail=name:code makes a call fail with that code, and name#n affects only its n-th call. The
  // memory-info case shows code 3 reported as "initialization error (3)".
  struct Case {
    const char* what;
    std::string config;
    std::vector<std::string> args;
    int exit_code;
    std::string last_prefix;  // of the last line; for exit 0 the line before the end line
  } cases[] = {
      {"perf launch refused", "fail=cuLaunchKernel:1", {"--test", "perf"}, 3,
       R"({"ev":"crash","kind":"og_perf_fp32","target":-1,"msg":"og_perf_fp32: )"},
      {"copy synchronisation failing", fast_perf + "mem_free_mb=3072;mem_total_mb=4096;fail=cuCtxSynchronize#49:700",
       {"--test", "perf"}, 3, R"({"ev":"crash","kind":"copy","target":-1,"msg":"copy: )"},
      {"no perf output buffer", "alloc_fail_after=0", {"--test", "perf"}, 0,
       R"({"ev":"error","msg":"alloc: )"},
      {"no pinned memory", "fail=cuMemHostAlloc:2", {"--test", "pcie"}, 0,
       R"({"ev":"error","msg":"pinned alloc: )"},
      {"no device buffer", "alloc_fail_above_mb=100", {"--test", "pcie"}, 0,
       R"({"ev":"error","msg":"alloc: )"},
      {"host-to-device copy failing", "fail=cuMemcpyHtoD_v2:1", {"--test", "pcie"}, 3,
       R"({"ev":"crash","kind":"pcie","target":-1,"msg":"HtoD: )"},
      {"device-to-host copy failing", "fail=cuMemcpyDtoH_v2:1", {"--test", "pcie"}, 3,
       R"({"ev":"crash","kind":"pcie","target":-1,"msg":"DtoH: )"},
      {"vram launch refused", "mem_free_mb=700;fail=cuLaunchKernel:1", {"--test", "vram"}, 3,
       R"({"ev":"crash","kind":"vram","target":-1,"msg":"og_mem_write: )"},
      {"vram synchronisation failing", "mem_free_mb=600;fail=cuCtxSynchronize:700", {"--test", "vram"}, 3,
       R"({"ev":"crash","kind":"vram","target":-1,"msg":"vram: )"},
      {"vram counters not allocated", "mem_free_mb=600;alloc_fail_after=0", {"--test", "vram"}, 0,
       R"({"ev":"error","msg":"alloc: )"},
      {"no free memory figure", "fail=cuMemGetInfo_v2:3", {"--test", "vram"}, 0,
       R"x({"ev":"error","msg":"memory info: initialization error (3)"})x"},
  };
  // Failures before measuring exit 0 and print an error line before the end line. Failures during
  // measuring exit 3 and end on a crash line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkerRun run = run_worker(c.config, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // At least two lines are needed, so lines.size() - 2 below is a valid index.
    ASSERT_GE(run.lines.size(), 2u);
    const std::string& line = c.exit_code == 0 ? run.lines[run.lines.size() - 2] : run.last();
    EXPECT_EQ(line.rfind(c.last_prefix, 0), 0u) << line;
    if (c.exit_code == 0) {
      EXPECT_EQ(run.last(), R"({"ev":"end"})");
    }
    // No failure case may print a result.
    EXPECT_TRUE(run.of("result").empty());
  }
}

}  // namespace

}  // namespace orvel::tester
