#include "agent/sampling/agent_state.h"

#include "agent/sampling/history_json.h"

namespace orvel::agent {

void AgentState::request_stop() {
  keep_running_.store(false);
  // Taking the lock between the store and the notify closes the window in
  // which a waiter has tested the flag but not yet started waiting.
  { std::lock_guard<std::mutex> lock(mutex); }
  wake_cv.notify_all();
}

void AgentState::publish(const std::string& report_json, const HistorySample& sample) {
  std::lock_guard<std::mutex> lock(mutex);
  latest_report_json_ = report_json;
  history_.push_back(sample);
  while (history_.size() > kHistoryCapacity) history_.pop_front();
}

std::string AgentState::report_copy() {
  std::lock_guard<std::mutex> lock(mutex);
  return latest_report_json_;
}

std::string AgentState::history_json(uint32_t last) {
  std::lock_guard<std::mutex> lock(mutex);
  return orvel::agent::history_json(history_, last);
}

size_t AgentState::history_size() {
  std::lock_guard<std::mutex> lock(mutex);
  return history_.size();
}

}  // namespace orvel::agent
