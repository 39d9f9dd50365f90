/*
 * Runs the CPU consistency tests inside the worker and writes their progress as JSON lines to a
 * sink. Both tests resolve their environment, calibrate a repetition count, and judge each
 * processor's workload hashes against the value most processors produced. cpu_single computes
 * reference hashes with all processors in parallel, then runs each processor alone for `seconds`
 * and counts results that differ. cpu_all keeps one pinned thread per processor in lock-step
 * through two RoundBarriers, so the calling thread can vote on each round's four results and blame
 * the minority.
 */
#include "tester/worker/cpu_tests.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/json/json_writer.h"
#include "platform/cpu_affinity.h"
#include "tester/worker/cpu_calibrate.h"
#include "tester/worker/cpu_hash.h"
#include "tester/worker/cpu_round_barrier.h"
#include "tester/worker/cpu_workloads.h"

namespace orvel::tester {

namespace {

// The environment with every empty member filled with the real thing.
struct Resolved {
  LineSink sink;
  std::function<uint64_t(int, uint64_t, uint32_t)> work;
  std::function<int64_t()> now_ns;
  std::vector<int> ids;

  // Each empty env member is replaced: the sink by standard output, the clock by the steady clock,
  // ids by cpu_list(), and work by the gemm or mix workload chosen by kind.
  Resolved(const std::string& kind, const CpuTestEnv& env)
      : sink(env.sink ? env.sink : stdout_line_sink()),
        work(env.work),
        now_ns(env.now_ns ? env.now_ns : steady_now_ns),
        ids(env.ids.empty() ? cpu_list() : env.ids) {
    if (!work) {
      const bool gemm = is_gemm_kind(kind);
      // The default workload ignores the processor id; gemm is captured by value, so the choice is
      // fixed at construction.
      work = [gemm](int, uint64_t seed, uint32_t reps) {
        return gemm ? cpu_gemm_work(seed, reps) : cpu_mix_work(seed, reps);
      };
    }
  }

  uint32_t calibrate(double target_ms) const {
    // Calibration passes -1 as the processor id, since it runs on the calling thread rather than
    // on a listed processor.
    return calibrate_reps_with([this](uint64_t seed, uint32_t reps) { return work(-1, seed, reps); },
                               target_ms, now_ns);
  }

  double seconds_since(int64_t start_ns) const {
    return static_cast<double>(now_ns() - start_ns) / 1e9;
  }
};

void write_cpu_info(const Resolved& r, const std::string& kind, uint32_t reps) {
  JsonWriter w;
  w.begin_object().kv("ev", "cpu_info").kv("kind", kind);
  w.kv("cpus", static_cast<long long>(r.ids.size())).kv("reps", reps);
  w.key("ids").begin_array();
  for (int id : r.ids) w.value(static_cast<long long>(id));
  w.end().end();
  r.sink(w.str());
}

}  // namespace

// Returns the most frequent value by counting runs of equal values in a sorted copy. For example,
// {5,3,5,3,7} sorts to {3,3,5,5,7}: 3 and 5 both occur twice, and 3 is kept. Empty input returns 0
// with a count of 0.
uint64_t plurality(const std::vector<uint64_t>& values, size_t* count) {
  std::vector<uint64_t> sorted(values);
  std::sort(sorted.begin(), sorted.end());
  uint64_t best = 0;
  size_t best_count = 0;
  // Ascending order: a later run only wins with a strictly higher count, so a
  // tie keeps the smaller value.
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    if (j - i > best_count) {
      best = sorted[i];
      best_count = j - i;
    }
    i = j;
  }
  if (count) *count = best_count;
  return best;
}

void write_cpu_counts(JsonWriter& w, const std::map<int, unsigned long long>& counts) {
  w.key("badcpu").begin_object();
  // Keys are decimal processor ids in ascending order; an empty map writes {}.
  for (const auto& [id, count] : counts) w.kv(std::to_string(id).c_str(), count);
  w.end();
}

void cpu_single(const std::string& kind, double seconds, uint32_t seed, int from,
                const CpuTestEnv& env) {
  const Resolved r(kind, env);
  const size_t cpus = r.ids.size();
  const uint32_t reps = r.calibrate(40);
  // The six reference seeds are base..base+5, and both phases below use the same six.
  const uint64_t base = mix64(seed + kGolden);

  // Reference run: every processor at once, each writing its own row.
  std::vector<uint64_t> results(cpus * 6);
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cpus; ++i) {
      threads.emplace_back([&, i] {
        pin_current_thread(r.ids[i]);
        // Each thread writes only its own row of six, so the threads need no lock.
        for (int k = 0; k < 6; ++k) results[i * 6 + k] = r.work(r.ids[i], base + k, reps);
      });
    }
    for (auto& t : threads) t.join();
  }
  uint64_t reference[6];
  for (int k = 0; k < 6; ++k) {
    std::vector<uint64_t> column(cpus);
    for (size_t i = 0; i < cpus; ++i) column[i] = results[i * 6 + k];
    // The reference for each seed is the plurality across processors, so one faulty processor
    // cannot set it; a tie picks the smaller hash.
    reference[k] = plurality(column, nullptr);
  }
  write_cpu_info(r, kind, reps);

  for (int id : r.ids) {
    // Processors with ids below `from` are skipped.
    if (id < from) continue;
    {
      JsonWriter w;
      w.begin_object().kv("ev", "cpu_iso_start").kv("kind", kind).kv("cpu", id).end();
      r.sink(w.str());
    }
    // Only the worker thread touches these until join, which makes them safe to read afterwards.
    unsigned runs = 0, mismatch = 0;
    const int64_t start = r.now_ns();
    std::thread worker([&] {
      pin_current_thread(id);
      for (int k = 0;; k = (k + 1) % 6) {
        // Time is checked before each run, so the last run may overrun `seconds`, and a NaN
        // `seconds` runs nothing.
        if (!(r.seconds_since(start) < seconds)) break;
        if (r.work(id, base + k, reps) != reference[k]) ++mismatch;
        ++runs;
      }
    });
    worker.join();
    JsonWriter w;
    w.begin_object().kv("ev", "cpu_iso").kv("kind", kind).kv("cpu", id);
    w.kv("runs", runs).kv("mismatch", mismatch).kv("seconds", r.seconds_since(start)).end();
    r.sink(w.str());
  }

  JsonWriter w;
  // The result carries no mismatch total; per-processor mismatches are only in the cpu_iso lines.
  w.begin_object().kv("ev", "result").kv("kind", "cpu_single_" + kind);
  w.kv("cpus", static_cast<long long>(cpus)).end();
  r.sink(w.str());
}

void cpu_all(const std::string& kind, double seconds, uint32_t seed, const CpuTestEnv& env) {
  const Resolved r(kind, env);
  const size_t cpus = r.ids.size();
  const uint32_t reps = r.calibrate(60);
  write_cpu_info(r, kind, reps);

  std::vector<uint64_t> results(cpus * 4);
  // The barrier has cpus + 1 parties: every worker plus this coordinating thread.
  RoundBarrier start_barrier(static_cast<int>(cpus) + 1);
  RoundBarrier end_barrier(static_cast<int>(cpus) + 1);
  std::atomic<uint64_t> round_seed{0};
  std::atomic<bool> stop{false};

  std::vector<std::thread> threads;
  for (size_t i = 0; i < cpus; ++i) {
    threads.emplace_back([&, i] {
      pin_current_thread(r.ids[i]);
      for (;;) {
        start_barrier.wait();
        // Once stop is set, the coordinator's extra start_barrier.wait releases the workers, which
        // return without reaching end_barrier.
        if (stop.load()) return;
        const uint64_t rs = round_seed.load();
        for (int k = 0; k < 4; ++k) results[i * 4 + k] = r.work(r.ids[i], rs * 131 + k, reps);
        end_barrier.wait();
      }
    });
  }

  const int64_t start = r.now_ns();
  unsigned long long rounds = 0, mismatch = 0;
  double last_tick = -1;
  std::map<int, unsigned long long> totals;
  std::vector<uint64_t> column(cpus);
  while (r.seconds_since(start) < seconds) {
    // The seed is stored before start_barrier, so each worker reads this round's value after it is
    // released.
    round_seed.exchange(mix64(rounds * 7919 + seed + kGolden));
    start_barrier.wait();
    // After end_barrier every row is written, and the workers are held at start_barrier, so
    // results can be read without a race.
    end_barrier.wait();
    std::map<int, unsigned long long> round;
    for (int k = 0; k < 4; ++k) {
      for (size_t i = 0; i < cpus; ++i) column[i] = results[i * 4 + k];
      size_t count = 0;
      const uint64_t candidate = plurality(column, &count);
      // With 4 processors, a count of 2 blames no one (4 <= 4), while a count of 3 blames the one
      // that differs (6 > 4).
      if (count * 2 <= cpus) continue;  // no strict majority: nobody is blamed
      for (size_t i = 0; i < cpus; ++i) {
        if (column[i] != candidate) {
          ++round[r.ids[i]];
          ++mismatch;
        }
      }
    }
    for (const auto& [id, n] : round) totals[id] += n;
    ++rounds;
    const double t = r.seconds_since(start);
    // A tick goes out on any mismatch in the round or after at least 1 s; the first round always
    // ticks because last_tick starts at -1.
    if (!round.empty() || t - last_tick >= 1.0) {
      JsonWriter w;
      w.begin_object().kv("ev", "cpu_tick").kv("kind", kind).kv("t", t);
      w.kv("rounds", rounds).kv("mismatch", mismatch);
      write_cpu_counts(w, round);
      w.end();
      r.sink(w.str());
      last_tick = t;
    }
  }
  stop.store(true);
  start_barrier.wait();
  for (auto& t : threads) t.join();

  JsonWriter w;
  w.begin_object().kv("ev", "result").kv("kind", "cpu_" + kind);
  w.kv("seconds", r.seconds_since(start)).kv("rounds", rounds);
  w.kv("cpus", static_cast<long long>(cpus)).kv("mismatch", mismatch);
  write_cpu_counts(w, totals);
  w.end();
  r.sink(w.str());
}

}  // namespace orvel::tester
