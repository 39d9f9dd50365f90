#include "agent/sampling/sample_loop.h"

#include <algorithm>

namespace orvel::agent {

bool pass_is_detailed(int64_t steady_now_s, int64_t last_full_request_s) {
  return steady_now_s - last_full_request_s <= kDetailedWindowS;
}

void sample_loop(PublishedState& state, StopSignal& stop, int32_t interval_ms, LoopSampler& sampler,
                 AgentClock& clock) {
  while (stop.keep_running()) {
    const AgentClock::TimePoint start = clock.now();
    sampler.build_report(pass_is_detailed(steady_seconds(start), state.last_full_request_s()));
    sampler.evaluate_guard();
    state.publish(sampler.report_json(), sampler.sample());

    // Fixed rate from the pass start: a slow pass shortens the wait, one
    // longer than the interval is followed at once, and missed passes are
    // not made up.
    stop.wait_until(clock, start + std::chrono::milliseconds(std::max(interval_ms, kMinIntervalMs)));
  }
}

}  // namespace orvel::agent
