#include "agent/core/stop_signal.h"

namespace orvel::agent {

void StopSignal::request_stop() {
  keep_running_.store(false);
  // Taking the lock between the store and the notify closes the window in
  // which a waiter has tested the flag but not yet started waiting.
  { std::lock_guard<std::mutex> lock(mutex_); }
  wake_cv_.notify_all();
}

void StopSignal::wait_until(AgentClock& clock, AgentClock::TimePoint deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (keep_running() && clock.now() < deadline) clock.wait_until(lock, wake_cv_, deadline);
}

}  // namespace orvel::agent
