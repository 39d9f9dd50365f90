// The sampler thread's loop: one pass every interval_ms, measured from pass
// start to pass start; detailed passes only while someone watches the full
// report; each pass handed to the guard, then published.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "agent/core/agent_clock.h"
#include "agent/core/stop_signal.h"
#include "agent/sampling/history_sample.h"
#include "agent/sampling/published_state.h"

namespace orvel::agent {

// The shortest interval between two pass starts, whatever the configuration
// asks for.
inline constexpr int32_t kMinIntervalMs = 250;

// A pass is detailed while the last full-report request is at most this
// many whole seconds old.
inline constexpr int64_t kDetailedWindowS = 14;

// The sampler as the loop sees it. Owned and used by the loop's thread only.
class SamplingPass {
 public:
  virtual ~SamplingPass() = default;
  virtual void build_report(bool detailed) = 0;
  // Hands the pass's guard inputs to the guard, when there is one. Runs
  // outside the published state's lock.
  virtual void evaluate_guard() = 0;
  virtual const std::string& report_json() const = 0;
  virtual const HistorySample& sample() const = 0;
};

bool pass_is_detailed(int64_t steady_now_s, int64_t last_full_request_s);

// Runs passes, publishing each in `state`, until stop.request_stop(). A stop
// ends the wait at once; a pass in progress is finished and published first.
// Passes start interval_ms apart, never less than kMinIntervalMs.
void sample_loop(PublishedState& state, StopSignal& stop, int32_t interval_ms, SamplingPass& pass, AgentClock& clock);

}  // namespace orvel::agent
