// The CPU tests: cpu_single (a reference on all processors at once, then each
// processor alone against it) and cpu_all (all processors in lock-step rounds
// against the strict majority). Both run on the caller's thread, start one
// pinned thread per processor, join them all and write their lines through
// the sink; nothing survives the call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tester/worker/cpu_workloads.h"
#include "tester/worker/line_sink.h"

namespace orvel {
struct JsonWriter;
}  // namespace orvel

namespace orvel::tester {


// What a test uses from its surroundings. The defaults are the real ones;
// tests swap them.
struct CpuTestEnv {
  LineSink sink;  // empty: standard output
  // The workload as run on processor `cpu` (-1 during calibration). Empty:
  // the real workload the test was given.
  std::function<uint64_t(int cpu, uint64_t seed, uint32_t reps)> work;
  std::function<int64_t()> now_ns;  // empty: the steady clock
  std::vector<int> ids;             // empty: cpu_list()
};

void cpu_single(CpuWorkload workload, double seconds, uint32_t seed, int from,
                const CpuTestEnv& env = {});
void cpu_all(CpuWorkload workload, double seconds, uint32_t seed, const CpuTestEnv& env = {});

// "badcpu":{"<id>":count,...} in ascending id order, into an open object.
void write_cpu_counts(JsonWriter& w, const std::map<int, unsigned long long>& counts);

// The most frequent value; a tie goes to the smallest. `count` receives its
// number of occurrences. Empty input gives 0 with count 0.
uint64_t plurality(const std::vector<uint64_t>& values, size_t* count);

}  // namespace orvel::tester
