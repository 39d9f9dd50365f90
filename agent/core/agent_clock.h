// The agent's one clock: steady time, wall time, the local date and a timed
// wait on a condition variable. Injected so tests step time; the sampler,
// its collectors and the sampling loop take the same one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace orvel::agent {

class AgentClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~AgentClock() = default;
  virtual TimePoint now() = 0;           // steady (CLOCK_MONOTONIC: it counts from boot)
  virtual double wall_s() = 0;           // Unix seconds
  virtual std::string today_date() = 0;  // local "%Y-%m-%d"
  // Waits on `cv` (with `lock` held on entry and exit) until `deadline`, a
  // notification or a spurious wake-up.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) = 0;

  // now() in seconds.
  double steady_s() { return std::chrono::duration<double>(now().time_since_epoch()).count(); }
};

// Whole seconds of a steady time point, the unit of the full-request mark.
int64_t steady_seconds(AgentClock::TimePoint t);

// std::chrono::steady_clock, the system's wall clock and local time zone.
AgentClock& system_agent_clock();

}  // namespace orvel::agent
