/*
 * Checks the CPU consistency tests against a fake environment. Capture gathers every emitted line
 * and filters it by event name. fake_env supplies a virtual clock that advances one nanosecond per
 * workload call, and a workload that returns its seed unless told to be wrong. round_seed
 * recomputes a round's seed so a test can aim an error at one position, whose seed is
 * round_seed(r) * 131 + position. cpu_all is expected to emit cpu_info, then cpu_tick lines, then
 * a result; cpu_single emits cpu_info, a cpu_iso_start and cpu_iso pair per isolated processor,
 * then a result.
 */
#include "tester/worker/cpu_tests.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/json/json_writer.h"
#include "tester/worker/cpu_hash.h"

namespace orvel::tester {

namespace {

// The sink lambda keeps `this`, so a Capture must outlive every call made through its sink.
struct Capture {
  std::vector<std::string> lines;
  LineSink sink() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
  std::vector<std::string> with(const std::string& ev) const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      // The prefix ends with the closing quote, so "cpu_iso" does not also match "cpu_iso_start".
      if (l.rfind("{\"ev\":\"" + ev + "\"", 0) == 0) out.push_back(l);
    }
    return out;
  }
};

// A workload that returns its seed, except where `wrong` says so. Time is
// virtual: each workload run takes one nanosecond, so durations count runs.
CpuTestEnv fake_env(Capture& cap, std::vector<int> ids,
                    std::function<bool(int cpu, uint64_t seed)> wrong) {
  // The counter lives in a shared_ptr so now_ns and work share one clock after fake_env returns;
  // it is atomic because workloads run on several threads at once.
  auto clock = std::make_shared<std::atomic<int64_t>>(0);
  CpuTestEnv env;
  env.sink = cap.sink();
  env.ids = std::move(ids);
  env.now_ns = [clock] { return clock->load(); };
  env.work = [wrong, clock](int cpu, uint64_t seed, uint32_t) -> uint64_t {
    clock->fetch_add(1);
    // Calls with a negative cpu never go wrong, and `wrong` is not consulted for them. A wrong
    // result is the seed XORed with 0x100 plus the id, so wrong processors never agree: processor
    // 1 gives seed ^ 0x101, processor 3 gives seed ^ 0x103.
    return cpu >= 0 && wrong(cpu, seed) ? seed ^ (0x100ull + static_cast<unsigned>(cpu)) : seed;
  };
  return env;
}

uint64_t round_seed(uint64_t r) { return mix64(r * 7919 + 1 + kGolden); }


}  // namespace

// The vote returns the most frequent value and writes its count; ties go to the smaller value in
// unsigned order, and an empty list returns 0 with count 0.
TEST(CpuPlurality, MostFrequentThenSmallest) {
  struct Case {
    std::vector<uint64_t> values;
    uint64_t want;
    size_t want_count;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{7}, 7, 1},
      {{9, 4}, 4, 1},                       // tie: the smaller wins
      {{5, 9, 9, 5, 1}, 5, 2},              // two pairs tie
      {{~0ull, 3, ~0ull}, ~0ull, 2},        // unsigned order, not signed
      {{8, 8, 8, 2, 2, 1}, 8, 3},
  };
  for (const Case& c : cases) {
    // 99 is preset so the empty case shows the count is written, not left alone.
    size_t count = 99;
    EXPECT_EQ(plurality(c.values, &count), c.want);
    EXPECT_EQ(count, c.want_count);
  }
}

TEST(CpuCounts, AscendingIdsKeepTheirSign) {
  JsonWriter w;
  w.begin_object();
  write_cpu_counts(w, {{12, 1}, {-3, 2}, {2, 40}});
  w.end();
  // Ids are ordered as numbers, so "2" precedes "12" where string order would swap them, and -3
  // keeps its minus sign.
  EXPECT_EQ(w.str(), R"({"badcpu":{"-3":2,"2":40,"12":1}})");
}

// In these cases a processor is counted wrong only when more than half agree on another value: 2
// of 3 and 3 of 5 do, 1 of 2 and 1 of 3 do not, and a lone processor always matches itself. Each
// processor runs four positions per round, so position 2 exists even with two processors.
TEST(CpuAll, OneWrongProcessorAgainstTheMajority) {
  struct Case {
    const char* name;
    std::vector<int> ids;
    std::set<int> bad;  // processors wrong at position 2 of round 0
    const char* want_badcpu;
    unsigned long long want_mismatch;
  };
  const Case cases[] = {
      {"three, one wrong", {0, 1, 2}, {1}, R"("badcpu":{"1":1})", 1},
      {"five, two wrong", {0, 1, 2, 3, 4}, {0, 3}, R"("badcpu":{"0":1,"3":1})", 2},
      {"two that disagree: no majority", {0, 1}, {1}, R"("badcpu":{})", 0},
      {"one alone is its own majority", {0}, {0}, R"("badcpu":{})", 0},
      {"all different: no majority", {0, 1, 2}, {0, 1, 2}, R"("badcpu":{})", 0},
  };
  for (const Case& c : cases) {
    Capture cap;
    const std::set<int> bad = c.bad;
    // A positive time shorter than one round: exactly one round and one tick.
    cpu_all("mix", 1e-9, 1, fake_env(cap, c.ids, [bad](int cpu, uint64_t seed) {
              return bad.count(cpu) && seed == round_seed(0) * 131 + 2;
            }));
    // One round gives exactly three lines: cpu_info, a single cpu_tick and the result.
    ASSERT_EQ(cap.lines.size(), 3u) << c.name;
    EXPECT_EQ(cap.with("cpu_info").size(), 1u) << c.name;
    const auto ticks = cap.with("cpu_tick");
    ASSERT_EQ(ticks.size(), 1u) << c.name;
    // The "}" after the expected badcpu object makes it the last field of the tick.
    EXPECT_NE(ticks[0].find(std::string(c.want_badcpu) + "}"), std::string::npos) << ticks[0];
    EXPECT_NE(ticks[0].find("\"rounds\":1,\"mismatch\":" + std::to_string(c.want_mismatch)),
              std::string::npos)
        << ticks[0];
    const std::string& result = cap.lines.back();
    EXPECT_EQ(result.rfind(R"({"ev":"result","kind":"cpu_mix","seconds":)", 0), 0u) << result;
    // The result places "cpus", the number of ids, between rounds and mismatch.
    EXPECT_NE(result.find("\"rounds\":1,\"cpus\":" + std::to_string(c.ids.size()) +
                          ",\"mismatch\":" + std::to_string(c.want_mismatch) + "," +
                          c.want_badcpu + "}"),
              std::string::npos)
        << result;
  }
}

// 152 ns needs ten rounds: nine end at 144 ns, still short, and the tenth ends at 160 ns. Ticks
// come after round 1 and after the disagreeing round indexes 3 and 5, counted as rounds 4 and 6.
TEST(CpuAll, TicksOnDisagreementOrOncePerSecond) {
  Capture cap;
  // Processor 2 is wrong at position 0 of rounds 3 and 5; ten rounds of four
  // processors take 16 virtual nanoseconds each.
  cpu_all("gemm", 152e-9, 1, fake_env(cap, {0, 1, 2, 3}, [](int cpu, uint64_t seed) {
            return cpu == 2 && (seed == round_seed(3) * 131 || seed == round_seed(5) * 131);
          }));
  const auto ticks = cap.with("cpu_tick");
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_NE(ticks[0].find(R"("rounds":1,"mismatch":0,"badcpu":{}})"), std::string::npos) << ticks[0];
  EXPECT_NE(ticks[1].find(R"("rounds":4,"mismatch":1,"badcpu":{"2":1}})"), std::string::npos)
      << ticks[1];
  // A tick's mismatch is the running total, 2 by round 6, but its badcpu counts only since the
  // previous tick, while the result's badcpu adds up to {"2":2}.
  EXPECT_NE(ticks[2].find(R"("rounds":6,"mismatch":2,"badcpu":{"2":1}})"), std::string::npos)
      << ticks[2];
  EXPECT_NE(cap.lines.back().find(R"("rounds":10,"cpus":4,"mismatch":2,"badcpu":{"2":2}})"),
            std::string::npos)
      << cap.lines.back();
}

TEST(CpuAll, ManyShortRoundsStopCleanly) {
  Capture cap;
  CpuTestEnv env;
  env.sink = cap.sink();
  env.work = [](int, uint64_t seed, uint32_t) { return seed; };
  // Only the sink and work are set; 0.05 real seconds of rounds at 3 repetitions must still end
  // with a result line.
  cpu_all("mix", 0.05, 3, env);
  EXPECT_EQ(cap.lines.back().rfind(R"({"ev":"result","kind":"cpu_mix")", 0), 0u);
}

TEST(CpuAll, ZeroSecondsRunsNoRound) {
  Capture cap;
  cpu_all("mix", 0, 1, fake_env(cap, {0, 1, 2}, [](int, uint64_t) { return false; }));
  // Two lines, cpu_info and the result, with no tick between them.
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_NE(cap.lines[1].find(R"("rounds":0,"cpus":3,"mismatch":0,"badcpu":{}})"),
            std::string::npos)
      << cap.lines[1];
}

TEST(CpuAll, SeedsAndPinning) {
  std::vector<int> ids;
  // Up to four processors from this process's affinity mask, so pinning to each can succeed.
  for (int id = 0; id < CPU_SETSIZE && ids.size() < 4; ++id) {
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    if (CPU_ISSET(id, &set)) ids.push_back(id);
  }
  std::mutex mu;
  std::set<uint64_t> seeds;
  std::atomic<int> misplaced{0};
  Capture cap;
  CpuTestEnv env;
  env.sink = cap.sink();
  env.ids = ids;
  std::atomic<int64_t> clock{0};
  env.now_ns = [&] { return clock.load(); };
  // work runs on several threads, so the seed set is guarded by mu and the counters are atomic.
  env.work = [&](int cpu, uint64_t seed, uint32_t) -> uint64_t {
    ++clock;
    // Calls with a negative cpu are not checked for seed or placement.
    if (cpu < 0) return seed;
    // sched_getcpu must report the processor the call was made for, so each call runs pinned to
    // it.
    if (sched_getcpu() != cpu) ++misplaced;
    std::lock_guard<std::mutex> lock(mu);
    seeds.insert(seed);
    return seed;
  };
  cpu_all("mix", 1e-9, 1, env);
  // Four seeds for round 0 whatever the number of ids: every processor runs positions 0 to 3 of
  // the round.
  EXPECT_EQ(seeds, (std::set<uint64_t>{round_seed(0) * 131, round_seed(0) * 131 + 1, round_seed(0) * 131 + 2,
                                       round_seed(0) * 131 + 3}));
  EXPECT_EQ(misplaced.load(), 0);
  EXPECT_NE(cap.lines[0].find(R"("cpus":)" + std::to_string(ids.size())), std::string::npos);
}

TEST(CpuAll, RealWorkloadShortRun) {
  Capture cap;
  CpuTestEnv env;
  env.sink = cap.sink();
  // With no work or clock given, the real workload at 7 repetitions for 0.2 s must give at least
  // one tick and no mismatch.
  cpu_all("mix", 0.2, 7, env);
  const auto ticks = cap.with("cpu_tick");
  ASSERT_GE(ticks.size(), 1u);
  EXPECT_NE(cap.lines.back().find(R"("mismatch":0,"badcpu":{}})"), std::string::npos)
      << cap.lines.back();
}

TEST(CpuSingle, WrongProcessorIsIsolated) {
  Capture cap;
  std::mutex mu;
  std::set<uint64_t> seeds;
  CpuTestEnv env = fake_env(cap, {0, 1, 2}, [&](int cpu, uint64_t seed) {
    std::lock_guard<std::mutex> lock(mu);
    seeds.insert(seed);
    return cpu == 2;  // wrong in the reference run too: it must not skew it
  });
  cpu_single("mix", 11.5e-9, 1, -1, env);  // 12 runs per processor
  // One cpu_info, a cpu_iso_start and cpu_iso pair for each of 3 processors, and the result: 8
  // lines.
  ASSERT_EQ(cap.lines.size(), 1u + 2 * 3 + 1);
  EXPECT_EQ(cap.lines[0].find(R"({"ev":"cpu_info","kind":"mix","cpus":3,"reps":)"), 0u);
  EXPECT_NE(cap.lines[0].find(R"("ids":[0,1,2]})"), std::string::npos);
  const auto iso = cap.with("cpu_iso");
  ASSERT_EQ(iso.size(), 3u);
  for (int id = 0; id < 3; ++id) {
    EXPECT_EQ(cap.lines[1 + 2 * id],
              R"({"ev":"cpu_iso_start","kind":"mix","cpu":)" + std::to_string(id) + "}");
    const std::string& line = iso[id];
    const size_t runs_at = line.find("\"runs\":");
    ASSERT_NE(runs_at, std::string::npos);
    // 7 is the length of "\"runs\":", so stoul reads the number right after it.
    const unsigned long runs = std::stoul(line.substr(runs_at + 7));
    EXPECT_GT(runs, 0u) << line;
    EXPECT_EQ(runs, 12u);
    // Processor 2 is wrong on all 12 of its runs, the others on none.
    const std::string want_mismatch = id == 2 ? "12" : "0";
    EXPECT_NE(line.find("\"mismatch\":" + want_mismatch + ","), std::string::npos) << line;
  }
  EXPECT_EQ(cap.lines.back(), R"({"ev":"result","kind":"cpu_single_mix","cpus":3})");
  std::set<uint64_t> want;
  // The processor calls use exactly six seeds, round_seed(0) to round_seed(0) + 5.
  for (uint64_t k = 0; k < 6; ++k) want.insert(round_seed(0) + k);
  EXPECT_EQ(seeds, want);
}

TEST(CpuSingle, FromAndZeroSeconds) {
  struct Case {
    int from;
    double seconds;
    std::vector<int> isolated;
  };
  // Ids at or above `from` are isolated: 5 gives {5}, 6 gives none, -7 all three, 2 gives {3, 5};
  // cpu_info still lists all three.
  const Case cases[] = {{5, 1e-8, {5}}, {6, 1e-8, {}}, {-7, 0, {1, 3, 5}}, {2, 0, {3, 5}}};
  for (const Case& c : cases) {
    Capture cap;
    cpu_single("gemm", c.seconds, 9, c.from,
               fake_env(cap, {1, 3, 5}, [](int, uint64_t) { return false; }));
    EXPECT_NE(cap.lines[0].find(R"("ids":[1,3,5]})"), std::string::npos);
    const auto starts = cap.with("cpu_iso_start");
    const auto iso = cap.with("cpu_iso");
    ASSERT_EQ(starts.size(), c.isolated.size()) << c.from;
    ASSERT_EQ(iso.size(), c.isolated.size()) << c.from;
    for (size_t i = 0; i < iso.size(); ++i) {
      EXPECT_NE(iso[i].find("\"cpu\":" + std::to_string(c.isolated[i]) + ","), std::string::npos);
      if (c.seconds == 0) {
        // At zero seconds each isolated processor still reports, with zero runs and zero
        // mismatches.
        EXPECT_NE(iso[i].find(R"("runs":0,"mismatch":0)"), std::string::npos);
      }
    }
    // The result's cpus counts every id, not only those isolated.
    EXPECT_EQ(cap.lines.back(), R"({"ev":"result","kind":"cpu_single_gemm","cpus":3})");
  }
}

}  // namespace orvel::tester
