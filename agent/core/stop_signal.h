// The agent's stop: a flag that only ever goes from running to stopped, and
// the wait the sampler and the peer poller sleep in between their rounds.
// One object per running agent, shared by every thread.
//
// Its mutex guards nothing but the hand-over between request_stop() and a
// waiter; it is held for the wait itself and never while anything else runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "agent/core/agent_clock.h"

namespace orvel::agent {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool keep_running() const { return keep_running_.load(); }
  // Clears the running flag and wakes every waiter. Safe from any thread
  // (it takes the mutex: not from a signal handler).
  void request_stop();

  // Sleeps until `deadline` on `clock` or the stop, whichever comes first;
  // other wake-ups keep the same deadline.
  void wait_until(AgentClock& clock, AgentClock::TimePoint deadline);

 private:
  std::atomic<bool> keep_running_{true};
  std::mutex mutex_;
  std::condition_variable wake_cv_;
};

}  // namespace orvel::agent
