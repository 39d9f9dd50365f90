#include "tester/worker/gpu_vram.h"

#include "tester/worker/line_protocol.h"

// Not built yet: say so instead of reporting a clean memory.
void run_vram_test(GpuContext&, int, double) {
  emit_error("test vram is not available in this build");
}
