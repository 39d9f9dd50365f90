#include "tester/worker/gpu_perf.h"

#include "tester/worker/line_protocol.h"

// Not built yet: say so instead of reporting figures.
void run_perf_test(GpuContext&) { emit_error("test perf is not available in this build"); }
