// Terminal mode's view of a run: the step counter, incidents, the worker
// lines worth reading (results, crashes, errors, mismatching isolations) on
// standard output, and write failures on standard error.
#pragma once

#include "tester/runner/run_observer.h"

namespace orvel::tester {

class TerminalProgress : public RunObserver {
 public:
  void step_started(size_t index, size_t count, const Step& step) override;
  void worker_line(std::string_view ev, const std::string& line) override;
  void incident(const Incident& incident) override;
  void crashed(int target) override;
  void record_failed(const std::string& message) override;
};

}  // namespace orvel::tester
