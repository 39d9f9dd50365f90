// How much of a run's event stream is kept. Every recorded event is one line
// in memory (the /api/state list) and the same line in the run file, so one
// budget bounds both. A worker that floods its output (a loop printing
// without end) must not grow either without bound; a real run stays far
// below every limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::tester {

struct EventLimits {
  // Ordinary events (progress ticks, sensor samples, worker output that is
  // not JSON) of one step and of the whole run.
  size_t step_events = 50000;
  uint64_t step_bytes = uint64_t{16} << 20;
  size_t run_events = 200000;
  uint64_t run_bytes = uint64_t{64} << 20;
  // Room past the run's limits for the events that are never dropped: the
  // runner's own (steps, skips, resumes, errors, crashes), the workers'
  // results, errors and crashes, the disk test's read tick, and the notices
  // of dropped output.
  size_t reserve_events = 20000;
  uint64_t reserve_bytes = uint64_t{8} << 20;
};

// Whether no limit drops `event` (one JSON object; within the reserve): the
// runner's own events, the workers' results, errors and crashes, and the
// disk test's tick that says its read-back began (a run file that promises
// it reads a stopped disk test without it as one that checked nothing).
bool is_kept_event(std::string_view event);

// The accounting of one run. Not locked: the Runner calls it with its state
// lock held.
class EventBudget {
 public:
  explicit EventBudget(const EventLimits& limits) : limits_(limits) {}

  enum class Admission {
    kRecord,   // record the event (it has been counted)
    kDrop,     // drop it
    kNotice,   // drop it; first drop of the step: record notice() before
  };
  // Decides on one event of step `step` whose line takes `bytes` bytes
  // (with its LF). A kept event is refused only past the reserve.
  Admission admit(int step, uint64_t bytes, bool kept);
  // The log event that says what was dropped, for the step of the last
  // admit() that returned kNotice. Record it with record_anyway().
  std::string notice() const;
  // Counts an event recorded whatever the limits (the run header, the
  // summary and the notices).
  void record_anyway(int step, uint64_t bytes);
  // A new run.
  void reset();

 private:
  void enter_step(int step);

  EventLimits limits_;
  int step_ = -2;  // the step the step counters belong to
  size_t step_events_ = 0;
  uint64_t step_bytes_ = 0;
  size_t run_events_ = 0;
  uint64_t run_bytes_ = 0;
  bool step_noticed_ = false;
  bool run_full_ = false;  // the last notice was for the run's limits
};

}  // namespace orvel::tester
