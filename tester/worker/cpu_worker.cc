#include "tester/worker/line_protocol.h"
#include "tester/worker/worker_entry.h"

// Not built yet: say so instead of reporting a result.
int run_cpu_worker(const WorkerArgs&) {
  emit_error("run_cpu_worker is not available in this build");
  return 2;
}
