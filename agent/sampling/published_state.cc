/*
 * Every method holds mutex_ for its whole body, so connection threads see publish's replace,
 * append and trim only as a whole.
 */
#include "agent/sampling/published_state.h"

#include "agent/sampling/history_json.h"

namespace orvel::agent {

void PublishedState::publish(const std::string& report_json, const HistorySample& sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  latest_report_json_ = report_json;
  history_.push_back(sample);
  while (history_.size() > kHistoryCapacity) history_.pop_front();
}

std::string PublishedState::report_copy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_report_json_;
}

// The deque is formatted while the lock is held, so a concurrent publish cannot trim it mid-walk.
std::string PublishedState::history_json(uint32_t last) {
  std::lock_guard<std::mutex> lock(mutex_);
  return orvel::agent::history_json(history_, last);
}

size_t PublishedState::history_size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return history_.size();
}

}  // namespace orvel::agent
