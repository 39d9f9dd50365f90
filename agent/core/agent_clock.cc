/*
 * Gives the agent its real clock: one shared SystemAgentClock reads std::chrono::steady_clock for
 * steady time, the platform wall clock for Unix seconds and the local zone for the date, and waits
 * directly on the caller's condition variable.
 */
#include "agent/core/agent_clock.h"

#include <ctime>

#include "common/wall_clock.h"
#include "platform/local_time.h"

namespace orvel::agent {
namespace {

class SystemAgentClock final : public AgentClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  double wall_s() override { return wall_seconds(); }
  std::string today_date() override {
    // std::time gives the current Unix seconds, which format_local_time renders as the local
    // calendar date.
    return format_local_time(static_cast<long long>(std::time(nullptr)), "%Y-%m-%d");
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override {
    // A single wait that may return early on a notification or spurious wake-up, so callers loop
    // and test their own condition.
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

int64_t steady_seconds(AgentClock::TimePoint t) {
  // duration_cast truncates, so a point 2.9 seconds after the steady epoch gives 2.
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

AgentClock& system_agent_clock() {
  // A function-local static, built on first use and shared by every caller.
  static SystemAgentClock clock;
  return clock;
}

}  // namespace orvel::agent
