#include "tester/worker/line_protocol.h"
#include "tester/worker/worker_entry.h"

// Not built yet: say so instead of reporting a result.
int gpu_info(const WorkerArgs&) {
  emit_error("gpu_info is not available in this build");
  return 2;
}
