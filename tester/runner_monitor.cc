#include "tester/runner.h"

// The monitor's sampling (the live body, sensor events, the temperature stop)
// is not part of this build yet; the thread only keeps its period and ends
// when the Runner does.
void Runner::monitor() {
  while (!monitor_wait(timing.monitor_period_ms)) {
  }
}

bool Runner::monitor_wait(int ms) {
  std::unique_lock<std::mutex> lk(monitor_wait_lock);
  return monitor_wake.wait_for(lk, std::chrono::milliseconds(ms), [this] { return monitor_quit.load(); });
}

std::string Runner::live_json() {
  std::lock_guard<std::mutex> lk(state_lock);
  return live_text;
}
