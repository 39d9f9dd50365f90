#include "tester/worker/gpu_pcie.h"

#include "tester/worker/line_protocol.h"

// Not built yet: say so instead of reporting rates.
void run_pcie_test(GpuContext&, int) { emit_error("test pcie is not available in this build"); }
