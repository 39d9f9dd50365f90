// The three worker entry points. Each returns the process exit code (or ends
// the process itself through the line writers).
#pragma once

#include "tester/worker/worker_args.h"

namespace orvel::tester {

int gpu_info(const WorkerArgs& args);        // the info line
int run_gpu_worker(const WorkerArgs& args);  // one GPU test step
int run_cpu_worker(const WorkerArgs& args);  // cpu_*, ram, disk

}  // namespace orvel::tester
