// The PCIe test: transfer rates between host and GPU and the integrity of
// what comes back.
#pragma once

class GpuContext;

// `passes` rounds (at least 1). Writes its lines and returns when
// the end line is due; a failed copy is a crash line.
void run_pcie_test(GpuContext& gpu, int passes);
