// Running orvel-gpu --worker against the simulated driver and reading its
// lines and the driver's call log, for the GPU worker tests.
#pragma once

#include <string>
#include <vector>

#include "common/base/text.h"
#include "tests/support/cuda_launch_log.h"
#include "tests/support/line_capture.h"
#include "tests/support/test_support.h"

namespace orvel::tester {

struct WorkerRun : LineCapture {
  int exit_code = -1;
  std::string log;  // the simulator's call log
};

inline WorkerRun run_worker(const std::string& config, std::vector<std::string> args) {
  TempDir dir;
  std::vector<std::string> argv = {ORVEL_GPU_EXE, "--worker"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramResult r = run_program(argv, {"LD_LIBRARY_PATH=" SIM_CUDA_DIR, "ORVEL_SIM_CUDA=" + config,
                                       "ORVEL_SIM_LOG=" + dir.file("log")});
  WorkerRun run;
  run.exit_code = r.exit_code;
  for (const std::string& l : split_lines(r.output))
    if (!l.empty()) run.lines.push_back(l);
  run.log = read_test_file(dir.file("log"));
  return run;
}

}  // namespace orvel::tester
