// The Collectors of a live system, or of a fixture tree: every reading goes
// through `roots` (file reads) and `host` (the other calls); the simulated
// processor temperature is read from `state_dir` ("" = none). `clock`
// times the cached readings; it must outlive the collectors.
#pragma once

#include <memory>
#include <string>

#include "agent/core/agent_clock.h"
#include "agent/metrics/host_api.h"
#include "agent/metrics/roots.h"
#include "agent/sampling/collectors.h"

namespace orvel::agent {

std::unique_ptr<Collectors> make_system_collectors(Roots roots, std::unique_ptr<HostApi> host,
                                                   std::string state_dir = "",
                                                   AgentClock& clock = system_agent_clock());

}  // namespace orvel::agent
