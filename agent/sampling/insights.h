// Insights: short Romanian observations about one sampling pass (too hot,
// memory or a file system nearly full, a busy process, idle, all fine). The
// pass derives the list from its values; those with a key are tracked over
// time, and their start and end go to the event log.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent/sampling/guard_inputs.h"

namespace orvel::agent {

struct Insight {
  std::string lvl;   // "crit", "warn", "info" or "ok"
  std::string text;
  std::string key;   // empty: not tracked
  double value = NAN;
};

// What the rules look at, taken from the pass.
struct InsightInputs {
  double cpu_temp_c = NAN;        // hottest package
  double cpu_temp_crit_c = 100;
  std::string cpu_label = "CPU";  // "CPU", or "CPU 2" with several packages
  double cpu_pct = 0;             // overall processor load
  double gpu_temp_c = NAN;        // the history GPU's
  double gpu_util_pct = NAN;
  std::vector<std::pair<std::string, double>> disk_temps;  // name, °C (known ones)
  uint64_t mem_total = 0;
  uint64_t mem_avail = 0;
  uint64_t swap_used = 0;
  std::vector<FilesystemUse> filesystems;
  std::string busiest_process;    // empty on light passes
  double busiest_process_cpu_pct = 0;
  std::string temps_note;
  double wall_w = 0;
};

// The pass's insights, rules in their fixed order.
std::vector<Insight> derive_insights(const InsightInputs& in);

// printf of one double into a 200-byte buffer (longer texts are cut).
std::string format_double(const char* format, double value);

struct ActiveInsight {
  std::string lvl;   // as at the start
  std::string text;  // as at the start
  double start = 0;  // wall-clock seconds
  double last_seen = 0;
  double peak = NAN;
};

// A start or end of a tracked insight, for the event log.
struct InsightEvent {
  double t = 0;
  std::string lvl;
  std::string key;
  const char* ev = "start";  // "start" or "end"
  std::string text;
  double dur_s = 0;
  double peak = NAN;
};

// Follows the keyed insights from pass to pass. An insight ends only after it
// has not been seen for more than 30 s, which absorbs short gaps and values
// that hover around a threshold. Lives in memory only.
class InsightTracker {
 public:
  // Records this pass's list at wall time `now_wall_s` and returns the events
  // it causes: starts in list order, then ends in key order.
  std::vector<InsightEvent> track(const std::vector<Insight>& insights, double now_wall_s);
  const std::map<std::string, ActiveInsight>& active() const { return active_; }

 private:
  std::map<std::string, ActiveInsight> active_;
};

}  // namespace orvel::agent
