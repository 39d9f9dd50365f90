/*
 * Pins the CPU workloads and their helpers to exact results. mix64 and hash_fold are checked
 * against fixed values, cpu_mix_work and cpu_gemm_work against hashes with and without libm, and
 * both again from several threads at once. calibrate_reps_with is driven by a scripted clock while
 * trials grow repetitions fourfold, and cpu_list is checked against an affinity mask the test
 * sets.
 */
#include "tester/worker/cpu_workloads.h"

#include <gtest/gtest.h>
#include <gnu/libc-version.h>
#include <sched.h>

#include <bit>
#include <cstring>
#include <thread>
#include <vector>

#include "tester/worker/cpu_calibrate.h"
#include "tester/worker/cpu_hash.h"

namespace orvel::tester {

TEST(CpuHash, Mix64AndFold) {
  // splitmix64's first output for state 0 is mix64(kGolden).
  EXPECT_EQ(mix64(kGolden), 0xE220A8397B1DCDAFull);
  // mix64 maps 0 to 0.
  EXPECT_EQ(mix64(0), 0u);
  EXPECT_EQ(hash_fold(5, 5), mix64(kGolden));
}

// These values do not touch libm: any build or machine must reproduce them.
// A build that lets the compiler contract multiply-adds gives
// 0xe9846826a3d8279a for the mix value instead.
TEST(CpuWorkloads, PinnedHashes) {
  // Zero repetitions keep the workloads off sin and tanh, so these hashes hold with any C library.
  EXPECT_EQ(cpu_mix_work(1, 0), 0x39bb40e253232478ull);
  EXPECT_EQ(cpu_gemm_work(1, 0), 0x748842b35c87d778ull);
  // The GELU's long constants are exactly these floats.
  EXPECT_EQ(std::bit_cast<uint32_t>(0.044715f), 0x3D372713u);
  EXPECT_EQ(std::bit_cast<uint32_t>(0.7978846f), 0x3F4C422Au);
}

// With repetitions the hashes go through sin and tanh, whose last bit belongs
// to the C library; these are glibc 2.36's.
TEST(CpuWorkloads, PinnedHashesThroughLibm) {
  // The version is compared as an exact string; any other glibc skips rather than fails.
  if (std::strcmp(gnu_get_libc_version(), "2.36") != 0) {
    GTEST_SKIP() << "values recorded with glibc 2.36, this is " << gnu_get_libc_version();
  }
  EXPECT_EQ(cpu_mix_work(1, 1), 0xb13eca8cd3d6c76eull);
  EXPECT_EQ(cpu_mix_work(1, 1000), 0x0de465f7a8eeb431ull);
  EXPECT_EQ(cpu_gemm_work(1, 1), 0x27abed9a1f912c85ull);
  EXPECT_EQ(cpu_gemm_work(1, 3), 0x3aca850969defa25ull);
}

TEST(CpuWorkloads, DeterministicAcrossThreadsAndSeedSensitive) {
  const uint64_t mix = cpu_mix_work(42, 50);
  const uint64_t gemm = cpu_gemm_work(42, 2);
  // Changing the seed by one must change both results.
  EXPECT_NE(cpu_mix_work(43, 50), mix);
  EXPECT_NE(cpu_gemm_work(43, 2), gemm);
  std::vector<uint64_t> got(8);
  std::vector<std::thread> threads;
  // Four threads computing the same inputs at once must all match the single-thread results.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      got[2 * t] = cpu_mix_work(42, 50);
      got[2 * t + 1] = cpu_gemm_work(42, 2);
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(got[2 * t], mix);
    EXPECT_EQ(got[2 * t + 1], gemm);
  }
}

TEST(CpuCalibrate, Cases) {
  struct Case {
    const char* name;
    std::vector<int64_t> trial_ns;  // elapsed per trial, the last repeats
    double target_ms;
    uint32_t want;
    int want_trials;
  };
  // Trial i runs seed 777 + i with 4^i repetitions until a trial passes half the target, then the
  // count is scaled: 4 reps in 25 ms against 40 ms give 4 × 40 / 25 = 6.4, so 6. A still clock
  // runs 14 trials and clamps to UINT32_MAX; 16 reps in 5 ms against 0.001 ms give 0.0032, raised
  // to 1.
  const Case cases[] = {
      {"30 ms first trial against 40 ms", {30'000'000}, 40, 1, 1},
      {"grows x4 until past half", {1'000'000, 4'000'000, 16'000'000, 64'000'000}, 60, 64 * 60 / 64, 4},
      {"scales the last count", {1'000'000, 25'000'000}, 40, 4 * 40 / 25, 2},
      {"a clock that never moves clamps", {0}, 40, 4294967295u, 14},
      {"a tiny target still gives 1", {0, 0, 5'000'000}, 0.001, 1, 3},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> seeds;
    std::vector<uint32_t> reps;
    int64_t now = 0;
    size_t trial = 0;
    bool in_trial = false;
    // The clock is read before and after each trial: the first read returns now unchanged, the
    // second adds that trial's time, and the last entry repeats for later trials.
    auto clock = [&]() -> int64_t {
      if (in_trial) {
        const size_t i = std::min(trial, c.trial_ns.size() - 1);
        now += c.trial_ns[i];
        ++trial;
      }
      in_trial = !in_trial;
      return now;
    };
    auto work = [&](uint64_t seed, uint32_t r) -> uint64_t {
      seeds.push_back(seed);
      reps.push_back(r);
      return seed;
    };
    EXPECT_EQ(calibrate_reps_with(work, c.target_ms, clock), c.want) << c.name;
    ASSERT_EQ(static_cast<int>(seeds.size()), c.want_trials) << c.name;
    for (size_t i = 0; i < seeds.size(); ++i) {
      EXPECT_EQ(seeds[i], 777 + i) << c.name;
      EXPECT_EQ(reps[i], 1u << (2 * i)) << c.name;
    }
  }
}

TEST(CpuCalibrate, RealWorkloadsReachTheTarget) {
  for (CpuWorkload workload : {CpuWorkload::kMix, CpuWorkload::kGemm}) {
    const auto work = [workload](uint64_t seed, uint32_t reps) {
      return cpu_work(workload, seed, reps);
    };
    // Real workloads timed by the steady clock must calibrate to at least one repetition.
    EXPECT_GE(calibrate_reps_with(work, 40, steady_now_ns), 1u);
  }
}

TEST(CpuList, FollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const int available = CPU_COUNT(&saved);
  std::vector<int> want;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Processors 2 and 5 are used when present, giving a mask with gaps; otherwise the first two
  // available.
  if (available >= 6 && CPU_ISSET(2, &saved) && CPU_ISSET(5, &saved)) {
    want = {2, 5};
  } else {
    for (int id = 0; id < CPU_SETSIZE && want.size() < 2; ++id) {
      if (CPU_ISSET(id, &saved)) want.push_back(id);
    }
  }
  for (int id : want) CPU_SET(id, &set);
  // The process is restricted to `want` only for the call and restored before checking, so a
  // failure cannot leave it restricted.
  ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
  const std::vector<int> got = cpu_list();
  sched_setaffinity(0, sizeof saved, &saved);
  // cpu_list must return exactly the mask's ids in ascending order.
  EXPECT_EQ(got, want);
}

}  // namespace orvel::tester
