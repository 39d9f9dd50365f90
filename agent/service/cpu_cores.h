// The /api/cpucores answer: which logical processors are online and which
// physical core each belongs to, from the sysfs topology.
#pragma once

#include <string>

#include "agent/metrics/roots.h"

namespace orvel::agent {

// {"present":[online ids],"offline":[],"core":{"<cpu>":<lowest id on the same
// core>,...},"ctl":false,"os":"linux"}. "core" lists the cores in order of
// their lowest id, each core's processors ascending; it is {} when any
// processor's topology cannot be read. Processors are never taken offline
// here ("ctl" false).
std::string cpu_cores_json(const Roots& roots);

}  // namespace orvel::agent
