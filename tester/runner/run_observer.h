// What a run tells whoever follows it live (terminal mode), besides the
// events that the page reads. The Runner calls these on its run thread, and
// record_failed() also on the monitor thread, never with a lock held.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tester/runner/run_stats.h"
#include "tester/plan/step.h"

namespace orvel::tester {

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Step `index` (from 0) of `count` starts; skipped error-hunt rounds do not.
  virtual void step_started(size_t index, size_t count, const Step& step) = 0;
  // A worker line recorded as an event (one JSON object) with its "ev".
  virtual void worker_line(std::string_view ev, const std::string& line) = 0;
  // A folded line attributed a mismatch or a crash to a unit.
  virtual void incident(const Incident& incident) = 0;
  // A worker launch crashed; `target` is the unit it names, -1 when none.
  virtual void crashed(int target) = 0;
  // A file of the run could not be written (the first failure of each).
  virtual void record_failed(const std::string& message) = 0;
};

}  // namespace orvel::tester
