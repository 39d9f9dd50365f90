// Sends the agent's problem reports to one event log for a test's length.
#pragma once

#include "agent/sampling/agent_files.h"
#include "agent/sampling/event_log.h"

namespace orvel::agent {

class ProblemLogScope {
 public:
  explicit ProblemLogScope(EventLog* events) { set_problem_log(events); }
  ~ProblemLogScope() { set_problem_log(nullptr); }
  ProblemLogScope(const ProblemLogScope&) = delete;
  ProblemLogScope& operator=(const ProblemLogScope&) = delete;
};

}  // namespace orvel::agent
