// The agent's MetricsSampler behind the sampling loop's interface, and the
// once mode that prints a single report.
#pragma once

#include <atomic>
#include <memory>

#include "agent/alerts/guard.h"
#include "agent/config.h"
#include "agent/core/agent_clock.h"
#include "agent/core/event_log.h"
#include "agent/sampling/sample_loop.h"

namespace orvel::agent {

// A sampler on the live system with `config`, the event log `events` and
// the agent's clock, which must outlive it; each pass goes to the guard
// `guard` points to, when it points to one. Built and used on the sampler
// thread only.
std::unique_ptr<SamplingPass> make_metrics_pass(const Config& config, EventLog& events, std::atomic<Guard*>& guard,
                                                AgentClock& clock);

// --once: two detailed passes 500 ms apart, the second report and a line end
// on standard output; the event log is kept when the configuration names a
// state folder. Returns the exit code (0 unless standard output fails).
int run_once_mode(const Config& config);

}  // namespace orvel::agent
