// Sends the agent's problem reports to one event log, stamped by the test's
// clock, for a test's length.
#pragma once

#include "agent/core/agent_clock.h"
#include "agent/core/event_log.h"
#include "agent/core/problem_log.h"

namespace orvel::agent {

class ProblemLogScope {
 public:
  ProblemLogScope(EventLog& events, AgentClock& clock) { set_problem_log(events, clock); }
  ~ProblemLogScope() { clear_problem_log(); }
  ProblemLogScope(const ProblemLogScope&) = delete;
  ProblemLogScope& operator=(const ProblemLogScope&) = delete;
};

}  // namespace orvel::agent
