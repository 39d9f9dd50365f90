// The agent's journal of noteworthy moments, events.jsonl in the state
// folder: one JSON object per line, the agent's start and the start and end
// of each tracked insight, the guard's changes and the agent's problems.
// One EventLog object owns the file: run_agent makes it and hands it to the
// sampler (appends, hourly pruning), the guard and the problem reports
// (appends) and the HTTP service (reads). Its lock keeps a reader from
// seeing a half-made replacement or a line being appended.
#pragma once

#include <cmath>
#include <mutex>
#include <string>
#include <string_view>

namespace orvel::agent {

class AgentClock;

inline constexpr double kEventKeepSeconds = 48 * 3600;
inline constexpr size_t kEventKeepLines = 5000;

struct EventLogLine {
  double t = 0;      // wall-clock Unix seconds
  std::string lvl;   // "info", "warn", "crit", "ok"
  std::string key;   // insight key, "agent" or "limits" (notes)
  std::string ev;    // "start" or "end"
  std::string text;
  double dur_s = 0;  // written only when above 0
  double peak = NAN; // written only when known
};

// The line's JSON object (no line feed). "t" is always the first key: the
// pruner and the reader find the time by the prefix {"t":.
std::string event_line_json(const EventLogLine& line);

class EventLog {
 public:
  // The log at `path`; "" keeps no log (appends and pruning do nothing,
  // reads give "[]").
  explicit EventLog(std::string path);
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Appends one line (the file is created when missing) in a single write.
  // Best effort: a failure loses the line silently.
  void append(const EventLogLine& line);

  // Appends a note: a "start" of `key` at `t` with `lvl` and `text`, without
  // a duration or a peak. The journal's one writer of notes (the agent's
  // start, its problems, the user's limit changes).
  void append_note(double t, const std::string& lvl, const std::string& key, const std::string& text);

  // Keeps the lines of the last 48 hours (relative to `now_wall_s`), at most
  // the newest 5000, and drops malformed and cut-off lines. The file is
  // rewritten (whole, through a temporary file) only when a line is dropped;
  // a failure leaves it as it was.
  void prune(double now_wall_s);

  // The lines of the last 48 hours, oldest first, as one JSON array text;
  // "[]" without any. A line counts only when it is complete (ended by a
  // line feed) and one whole JSON object, so a line torn by a crash or
  // damaged on disk never makes the array invalid.
  std::string read_json(double now_wall_s) const;

 private:
  const std::string path_;
  mutable std::mutex mutex_;  // held for one append, one read or one prune; never while reporting
};

// The event time at the start of a stored line: true when the line begins
// with {"t": and a finite number.
bool scan_event_time(std::string_view line, double* t);

// Sends the agent's problem reports (problem_log.h) to `events` as warnings,
// each line stamped with `clock`'s wall time. Both must outlive every report,
// until clear_problem_log(). Set at start-up, before other threads run.
void set_problem_log(EventLog& events, AgentClock& clock);

}  // namespace orvel::agent
