// The performance test: arithmetic throughput of the GPU's units and its
// memory bandwidth.
#pragma once

class GpuContext;

// Writes its lines and returns when the end line is due; a failed launch is
// a crash line.
void run_perf_test(GpuContext& gpu);
