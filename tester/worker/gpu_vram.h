// The VRAM test: pattern passes over the free video memory.
#pragma once

class GpuContext;

// `passes` passes (at least 1) over at most `max_gb` GB (0:
// automatic). Writes its lines and returns when the end line is due; a
// failed launch is a crash line.
void run_vram_test(GpuContext& gpu, int passes, double max_gb);
