// A worker that floods its output for the whole of two steps (first lines
// that are not JSON, then JSON ticks), run through the Runner with the
// scripted stand-in worker of the tests. Prints the resident memory when idle,
// at its peak during the run and after the run, the size of the run file and
// of the /api/state answer for since=0, how many events were kept, and the
// resident memory after a quiet run that follows (the flood's events freed).
//
//   runner_flood_bench [seconds per step, default 10]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "common/base/text.h"
#include "platform/heap_trim.h"
#include "platform/small_file.h"
#include "tester/runner/runner.h"

using namespace orvel;
using namespace orvel::tester;

namespace {

long rss_kib() {
  for (const std::string& line : split_lines(read_small_text("/proc/self/status", 1 << 20)))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  keep_heap_thresholds_fixed();  // as orvel-gpu does
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("runner-flood-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string ms = std::to_string(seconds * 1000);
  const std::string scenario = (dir / "scenario.txt").string();
  std::ofstream(scenario) << (
                   "@ --info *\nline {\"ev\":\"info\",\"cuda\":false,\"error\":\"none\"}\n"
                   "@ cpu_mix *\nflood " + ms + " this is not JSON: a worker printing in a loop\n"
                   "line {\"ev\":\"result\",\"kind\":\"cpu_mix\",\"mismatch\":0,\"badcpu\":{}}\nline {\"ev\":\"end\"}\n"
                   "@ cpu_gemm *\nflood " + ms + " {\"ev\":\"cpu_tick\",\"kind\":\"gemm\",\"t\":1.5,\"rounds\":3}\n"
                   "line {\"ev\":\"result\",\"kind\":\"cpu_gemm\",\"mismatch\":0,\"badcpu\":{}}\nline {\"ev\":\"end\"}\n");
  ::setenv("ORVEL_FAKE_SCENARIO", scenario.c_str(), 1);

  std::string rid;
  long idle = 0, after = 0, after_next = 0;
  std::atomic<long> peak{0};
  size_t state_bytes = 0, events = 0;
  uintmax_t file_bytes = 0;
  {
    Runner runner(ORVEL_FAKE_WORKER_EXE, (dir / "data").string());
    idle = rss_kib();
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) {
        long r = rss_kib();
        if (r > peak.load()) peak.store(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    // Without a GPU "tot" is the CPU, RAM and disk groups; the stand-in
    // floods in the two CPU stress steps and refuses every other test.
    const std::string refusal = runner.start("tot", 0, 87, "");
    if (!refusal.empty()) std::fprintf(stderr, "not started: %s\n", refusal.c_str());
    runner.join();
    done.store(true);
    sampler.join();
    after = rss_kib();
    {
      const std::string state = runner.state_json(0);
      state_bytes = state.size();
      for (size_t at = state.find("{\"n\":"); at != std::string::npos; at = state.find("{\"n\":", at + 1)) ++events;
    }
    for (const auto& e : fs::directory_iterator(dir / "data" / "runs")) file_bytes = std::max(file_bytes, fs::file_size(e.path()));
    // A quiet run after it: what the flood left behind is given back.
    std::ofstream(scenario) << "@ --info *\nline {\"ev\":\"info\",\"cuda\":false,\"error\":\"none\"}\n";
    if (runner.start("tot", 0, 87, "").empty()) runner.join();
    after_next = rss_kib();
  }
  std::printf("flood of %d s per step (non-JSON lines, then JSON ticks)\n", seconds);
  std::printf("RSS idle %ld KiB, peak %ld KiB, after the run %ld KiB, after a quiet run that follows %ld KiB\n", idle,
              peak.load(), after, after_next);
  std::printf("run file %ju bytes, /api/state?since=0 %zu bytes, %zu events\n", file_bytes, state_bytes, events);
  fs::remove_all(dir);
  return 0;
}
