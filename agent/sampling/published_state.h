// What the sampler thread publishes for the connection threads: the newest
// report, the history of samples, and when the full report was last asked
// for. One object per running agent.
//
// `mutex_` guards the report text and the history; it is held only to copy
// or append, never while a pass, the guard or a send runs, and nothing else
// is taken under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "agent/sampling/history_sample.h"

namespace orvel::agent {

inline constexpr size_t kHistoryCapacity = 3600;

class PublishedState {
 public:
  PublishedState() = default;
  PublishedState(const PublishedState&) = delete;
  PublishedState& operator=(const PublishedState&) = delete;

  // Whole seconds of the steady clock at the last request for the full
  // report; 0 = none, which lies as far back as the machine's uptime.
  int64_t last_full_request_s() const { return last_full_request_s_.load(); }
  void mark_full_request(int64_t steady_now_s) { last_full_request_s_.store(steady_now_s); }

  // Replaces the report and appends the sample, dropping the oldest beyond
  // kHistoryCapacity.
  void publish(const std::string& report_json, const HistorySample& sample);
  // A copy of the newest report ("{}" before the first pass).
  std::string report_copy();
  // The history series answer for the newest `last` samples (0 = all).
  std::string history_json(uint32_t last);
  size_t history_size();

 private:
  std::atomic<int64_t> last_full_request_s_{0};
  std::mutex mutex_;
  std::string latest_report_json_ = "{}";
  std::deque<HistorySample> history_;
};

}  // namespace orvel::agent
