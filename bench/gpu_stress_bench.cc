// How fast a stress run finds a faulty SM: orvel-gpu --worker on the
// simulated driver with 8 SMs, one of which computes wrong. Prints, per run,
// the worker time until the first line naming that SM (set-up and
// calibration included) and what the result line blames. Exits 1 when a run
// needs 5 seconds or more, or blames anything but the faulty SM.
//
//   gpu_stress_bench [seconds per run, default 2]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tester/runner/child_process.h"

// A program of its own: the tester's names are used unqualified.
using namespace orvel;
using namespace orvel::tester;

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
  double first_named_s = -1;  // worker time to the first line naming the SM
  double total_s = 0;
  std::string result_bad;
  std::string iters;
  int exit_code = -1;
};

std::string raw_field(const std::string& line, const std::string& key) {
  const std::string quoted = "\"" + key + "\":";
  size_t at = line.find(quoted);
  if (at == std::string::npos) return "";
  at += quoted.size();
  size_t end = line[at] == '{' ? line.find('}', at) + 1 : line.find_first_of(",}", at);
  return line.substr(at, end - at);
}

Outcome run_once(const std::string& kind, int faulty_sm, const std::string& seconds) {
  const std::string config = "sms=8;fault=corrupt;fault_sm=" + std::to_string(faulty_sm);
  setenv("LD_LIBRARY_PATH", SIM_CUDA_DIR, 1);
  setenv("ORVEL_SIM_CUDA", config.c_str(), 1);
  Outcome o;
  ChildProcess child;
  std::string error;
  const Clock::time_point start = Clock::now();
  if (!spawn_process(ORVEL_GPU_EXE, {"--worker", "--test", kind, "--seconds", seconds}, child,
                     error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return o;
  }
  const std::string named = "\"" + std::to_string(faulty_sm) + "\":";
  std::string line;
  while (child.read_line(line, 60000) == LineRead::kLine) {
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    if (o.first_named_s < 0 && raw_field(line, "bad").find(named) != std::string::npos)
      o.first_named_s = t;
    if (line.rfind("{\"ev\":\"result\"", 0) == 0) {
      o.result_bad = raw_field(line, "bad");
      o.iters = raw_field(line, "iters");
    }
  }
  o.exit_code = child.wait();
  o.total_s = std::chrono::duration<double>(Clock::now() - start).count();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string seconds = argc > 1 ? argv[1] : "2";
  bool ok = true;
  std::printf("%-6s %-4s %12s %10s %8s  %s\n", "kind", "sm", "named after", "run", "iters",
              "result bad");
  for (const char* kind : {"alu", "smem"}) {
    for (int sm : {0, 5, 7}) {
      Outcome o = run_once(kind, sm, seconds);
      const std::string only = "{\"" + std::to_string(sm) + "\":";
      const bool right = o.exit_code == 0 && o.first_named_s >= 0 && o.first_named_s < 5 &&
                         o.result_bad.rfind(only, 0) == 0 &&
                         o.result_bad.find(',') == std::string::npos;
      ok = ok && right;
      std::printf("%-6s %-4d %10.2f s %8.2f s %8s  %s%s\n", kind, sm, o.first_named_s, o.total_s,
                  o.iters.c_str(), o.result_bad.c_str(), right ? "" : "  <-- FAILED");
    }
  }
  std::printf("%s\n", ok ? "every faulty SM named within 5 s of worker time"
                         : "some run did not name its SM within 5 s");
  return ok ? 0 : 1;
}
