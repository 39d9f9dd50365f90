// The measuring GPU tests: perf (arithmetic rates and copy bandwidth), pcie
// (pinned transfers both ways, checked) and vram (pattern passes over the
// free video memory). Each writes its lines through the sink and returns
// when the end line is due, or with the crash that ends the step: a failed
// launch, synchronisation or copy.
#pragma once

#include <cstdint>
#include <optional>

#include "tester/worker/line_protocol.h"

namespace orvel::tester {

class GpuContext;

std::optional<Crash> run_perf_test(GpuContext& gpu, const LineSink& sink);

// rounds >= 1
std::optional<Crash> run_pcie_test(GpuContext& gpu, std::uint32_t rounds, const LineSink& sink);

// Bytes the VRAM test may take out of `free_bytes`: all but 384 MiB, at
// most max_gb GiB when max_gb > 0 (a cap too large to matter, infinite or
// NaN means none).
std::uint64_t vram_budget_bytes(std::uint64_t free_bytes, double max_gb);

// passes >= 1; at most max_gb GiB (0 or less: no cap).
std::optional<Crash> run_vram_test(GpuContext& gpu, int passes, double max_gb,
                                   const LineSink& sink);

}  // namespace orvel::tester
