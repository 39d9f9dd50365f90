// An AgentClock that moves only when told: advance(), or a wait, which
// ends at its deadline at once (or earlier, at a stop the test brings in).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "agent/core/agent_clock.h"
#include "agent/core/stop_signal.h"

namespace orvel::agent {

class SteppingClock : public AgentClock {
 public:
  TimePoint t{std::chrono::seconds(5000)};
  double wall = 1'700'000'000;
  std::string date = "2024-05-02";

  TimePoint now() override { return t; }
  double wall_s() override { return wall; }
  std::string today_date() override { return date; }
  // When set and true at a wait, a stop arrives during that wait: `stop`
  // is requested and the wait ends before its deadline.
  std::function<bool()> stop_on_wait;
  StopSignal* stop = nullptr;

  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable&, TimePoint deadline) override {
    if (stop_arrives(lock)) return;
    t = std::max(t, deadline);
  }
  // Steady and wall time move together.
  void advance(double seconds) {
    t += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    wall += seconds;
  }

 protected:
  // Whether `stop_on_wait` brings the stop into this wait; if so the stop
  // is requested as the signal thread does it, minus the lock the waiter
  // already holds.
  bool stop_arrives(std::unique_lock<std::mutex>& lock) {
    if (!stop_on_wait || !stop_on_wait()) return false;
    lock.unlock();
    stop->request_stop();
    lock.lock();
    return true;
  }
};

// A clock whose wall time is read from a test's own variable; its steady
// time stands still.
class WallFnClock final : public SteppingClock {
 public:
  explicit WallFnClock(std::function<double()> wall_s) : wall_fn_(std::move(wall_s)) {}
  double wall_s() override { return wall_fn_(); }

 private:
  std::function<double()> wall_fn_;
};

}  // namespace orvel::agent
