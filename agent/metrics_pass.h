// The agent's MetricsSampler behind the sampling loop's interface, and the
// once mode that prints a single report.
#pragma once

#include <memory>

#include "agent/config.h"
#include "agent/sample_loop.h"

namespace orvel::agent {

// A sampler on `config`, which must outlive it. Built and used on the
// sampler thread only.
std::unique_ptr<SamplingPass> make_metrics_pass(const Config& config);

// --once: two detailed passes 500 ms apart, the second report and a line end
// on standard output. Returns the exit code (0).
int run_once_mode(const Config& config);

}  // namespace orvel::agent
