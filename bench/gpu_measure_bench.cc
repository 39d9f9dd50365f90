// Wall time of the measuring GPU tests on the simulated driver: perf,
// pcie with 2 rounds and vram with 1 pass, each on the default simulated
// device (4 SMs, 1.5 GiB free), and vram once more on a device with room for
// one 256 MiB chunk. Prints each run's time and result line.
//
//   gpu_measure_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tester/runner/child_process.h"

// A program of its own: the tester's names are used unqualified.
using namespace orvel;
using namespace orvel::tester;

int main() {
  struct Run {
    const char* config;
    std::vector<std::string> args;
  } runs[] = {
      {"", {"--test", "perf"}},
      {"", {"--test", "pcie", "--passes", "2"}},
      {"", {"--test", "vram", "--passes", "1"}},
      {"mem_free_mb=700", {"--test", "vram", "--passes", "1"}},
  };
  setenv("LD_LIBRARY_PATH", SIM_CUDA_DIR, 1);
  int status = 0;
  for (const Run& r : runs) {
    setenv("ORVEL_SIM_CUDA", r.config, 1);
    std::vector<std::string> args = {"--worker"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    std::string what;
    for (const std::string& a : r.args) what += a + " ";
    if (*r.config) what += std::string("[") + r.config + "]";

    ChildProcess child;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    if (!spawn_process(ORVEL_GPU_EXE, args, child, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::string line, result;
    while (child.read_line(line, 120000) == LineRead::kLine)
      if (line.rfind("{\"ev\":\"result\"", 0) == 0) result = line;
    const int code = child.wait();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-45s %6.2f s  exit %d\n    %s\n", what.c_str(), seconds, code,
                result.empty() ? "(no result line)" : result.c_str());
    if (code != 0 || result.empty()) status = 1;
  }
  return status;
}
