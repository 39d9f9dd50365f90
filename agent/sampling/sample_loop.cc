#include "agent/sampling/sample_loop.h"

#include <algorithm>

namespace orvel::agent {
namespace {

class SteadyLoopClock final : public LoopClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

LoopClock& system_loop_clock() {
  static SteadyLoopClock clock;
  return clock;
}

int64_t steady_seconds(LoopClock::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool pass_is_detailed(int64_t steady_now_s, int64_t last_full_request_s) {
  return steady_now_s - last_full_request_s <= kDetailedWindowS;
}

void sample_loop(AgentState& state, int32_t interval_ms, SamplingPass& pass, LoopClock& clock) {
  while (state.keep_running()) {
    const LoopClock::TimePoint start = clock.now();
    pass.build_report(pass_is_detailed(steady_seconds(start), state.last_full_request_s()));
    pass.evaluate_guard();
    state.publish(pass.report_json(), pass.sample());

    // Fixed rate from the pass start: a slow pass shortens the wait, one
    // longer than the interval is followed at once, and missed passes are
    // not made up.
    const LoopClock::TimePoint deadline =
        start + std::chrono::milliseconds(std::max(interval_ms, kMinIntervalMs));
    std::unique_lock<std::mutex> lock(state.mutex);
    while (state.keep_running() && clock.now() < deadline) clock.wait_until(lock, state.wake_cv, deadline);
  }
}

}  // namespace orvel::agent
