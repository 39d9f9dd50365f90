// The sampler thread's loop: one pass every interval_ms, measured from pass
// start to pass start; detailed passes only while someone watches the full
// report; each pass handed to the guard, then published.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "agent/sampling/agent_state.h"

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
  // outside the state lock.
  virtual void evaluate_guard() = 0;
  virtual const std::string& report_json() const = 0;
  virtual const HistorySample& sample() const = 0;
};

// The steady clock and the timed wait, injected so tests step time.
class LoopClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~LoopClock() = default;
  virtual TimePoint now() = 0;
  // Waits on `cv` (with `lock` held on entry and exit) until `deadline`, a
  // notification or a spurious wake-up.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) = 0;
};

// std::chrono::steady_clock (CLOCK_MONOTONIC: it counts from boot).
LoopClock& system_loop_clock();

// Whole seconds of a steady time point, the unit of the full-request mark.
int64_t steady_seconds(LoopClock::TimePoint t);

bool pass_is_detailed(int64_t steady_now_s, int64_t last_full_request_s);

// Runs passes until state.request_stop(). A stop ends the wait at once; a
// pass in progress is finished and published first. Passes start
// interval_ms apart, never less than kMinIntervalMs.
void sample_loop(AgentState& state, int32_t interval_ms, SamplingPass& pass, LoopClock& clock);

}  // namespace orvel::agent
